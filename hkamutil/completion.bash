# bash completion for hkamutil                             -*- shell-script -*-
# Completes the commands, the global options and each command's own options,
# the values of options that take one of a few (--kind user|usermsg, the code
# pages of --codepage, 0|1 of set's flags), BASE (and the DEST of backup) as
# the stem of a database's files (USER for USER.CTL and USER.IDX), and the
# FILE of import.

# @HKAMUTIL_COMPLETION_DATA@

# Whether the option takes a value; "=" marks it in the lists above.
_hkamutil_takes_value() {
  local option=$1 command=$2 word
  for word in $_hkamutil_global_options ${command:+${_hkamutil_options[$command]}}; do
    [[ $word == "$option=" ]] && return 0
  done
  return 1
}

# The stems of the databases beside the word typed, and the directories.
_hkamutil_bases() {
  local cur=$1 file stem
  local -A seen=()
  COMPREPLY=()
  while IFS= read -r file; do
    if [[ -d $file ]]; then
      COMPREPLY+=("$file")
      continue
    fi
    case ${file,,} in
      *.ctl | *.idx)
        stem=${file%.*}
        [[ -n ${seen[$stem]+x} ]] && continue
        seen[$stem]=1
        COMPREPLY+=("$stem")
        ;;
    esac
  done < <(compgen -f -- "$cur")
  compopt -o filenames 2>/dev/null
}

_hkamutil() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local command='' operand=0 only='' i word
  COMPREPLY=()

  # The command and the number of operands before the word being completed.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $only && $word == -- ]]; then
      only=1
    elif [[ -z $only && $word == --* ]]; then
      _hkamutil_takes_value "$word" "$command" && ((i++))
    elif [[ -z $command ]]; then
      command=$word
    else
      ((operand++))
    fi
  done

  if [[ -z $only && $prev == --* && $COMP_CWORD -gt 1 ]] &&
    _hkamutil_takes_value "$prev" "$command"; then
    [[ -n ${_hkamutil_values[$prev]+x} ]] &&
      mapfile -t COMPREPLY < <(compgen -W "${_hkamutil_values[$prev]}" -- "$cur")
    return 0
  fi

  if [[ -z $only && $cur == -* ]]; then
    local options="$_hkamutil_global_options"
    [[ -n $command ]] && options+=" ${_hkamutil_options[$command]}"
    mapfile -t COMPREPLY < <(compgen -W "${options//=/}" -- "$cur")
    return 0
  fi

  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$_hkamutil_commands" -- "$cur")
    return 0
  fi

  local -a operands=(${_hkamutil_operands[$command]})
  case ${operands[operand]} in
    BASE | DEST) _hkamutil_bases "$cur" ;;
    FILE)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      [[ -z $cur || $cur == - ]] && COMPREPLY+=(-)
      compopt -o filenames 2>/dev/null
      ;;
  esac
  return 0
}

complete -F _hkamutil hkamutil
