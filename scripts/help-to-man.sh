#!/bin/sh
# Writes a manual page (roff) for a program from its --help and --version:
#   scripts/help-to-man.sh NAME VERSION OUT PROGRAM [ARGUMENT ...]
# runs "PROGRAM [ARGUMENT ...] --help" and writes OUT, section 1, of Quillmark VERSION. The help
# text is kept as the program prints it, in a no-fill block, so its columns stay aligned.
set -eu
name=$1
version=$2
out=$3
shift 3
help=$("$@" --help)
# The first paragraph after the usage lines says what the program does; its first sentence
# is the summary of the NAME section.
summary=$(printf '%s\n' "$help" | awk '
  /^[Uu]sage:/ { in_usage = 1; next }
  in_usage && /^[[:space:]]/ { next }
  /^[[:space:]]*$/ { in_usage = 0; if (text != "") exit; next }
  { sub(/^[[:space:]]+/, ""); text = text (text == "" ? "" : " ") $0 }
  END { print text }' | sed -e 's/\. .*//' -e 's/: .*//' -e 's/\.$//' -e 's/:$//')
# roff: a backslash is written \e; a line starting with "." or "'" is protected by \&.
escape() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }
{
  printf '.TH %s 1 "" "%s" "User Commands"\n' "$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')" "Quillmark $version"
  printf '.SH NAME\n%s \\- %s\n' "$name" "$(printf '%s' "$summary" | escape)"
  printf '.SH DESCRIPTION\n.nf\n'
  printf '%s\n' "$help" | escape
  printf '.fi\n'
  printf '.SH SEE ALSO\nThe manual of the Quillmark distribution: README.md and docs/.\n'
} > "$out"
