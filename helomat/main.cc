// The helomat executable: one run of the poster.

#include "helomat/helomat.h"

int main(int argc, char* argv[]) {
  return helomat::MAIN(argc, argv);
}
