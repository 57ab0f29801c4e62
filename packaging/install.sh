#!/bin/sh
# Installs this folder for the current user, without root: the program under
# ~/.local/opt/skerrow, its launcher entry under ~/.local/share/applications and its icons.
# The app then updates itself in place. SKERROW_INSTALL_DIR chooses another folder: one
# that is missing, empty or a previous Skerrow install; anything else is left untouched.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}
target=${SKERROW_INSTALL_DIR:-$HOME/.local/opt/skerrow}
id=app.tolva.desktop
# Marks a folder as a Skerrow install: the app replaces such a folder whole when it
# updates itself, and this script may replace it again.
mark=.skerrow-install

fail() {
  echo "install.sh: $*" >&2
  exit 1
}

case $target in
  /*) ;;
  *) target=$(pwd)/$target ;;
esac
target=${target%/}
case $target in
  *'
'*) fail "the install folder's name holds a line break: nothing was installed." ;;
esac

# Everything is checked before anything changes.
if [ "$here" != "$target" ] && { [ -e "$target" ] || [ -L "$target" ]; }; then
  [ -d "$target" ] || fail "$target exists and is not a folder: nothing was installed."
  contents=$(ls -A "$target") || fail "cannot read $target: nothing was installed."
  if [ -n "$contents" ] && [ ! -f "$target/$mark" ]; then
    fail "$target is not empty and is not a Skerrow install: nothing was installed. Choose another SKERROW_INSTALL_DIR."
  fi
fi

# The launcher's Exec value: inside double quotes, '"', '`', '$' and '\' take a backslash
# and '%' is doubled; the value as a whole is then a string, whose escaping doubles each
# backslash again. TryExec is a plain string.
exec_quoted=$(printf '%s' "$target/skerrow" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')
try_exec=$(printf '%s' "$target/skerrow" | sed -e 's/\\/\\\\/g')
launcher=$(
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      Exec=*) printf 'Exec="%s"\n' "$exec_quoted" ;;
      TryExec=*) printf 'TryExec=%s\n' "$try_exec" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done < "$here/$id.desktop"
)

parent=$(dirname "$target")
mkdir -p "$parent"
if [ "$here" != "$target" ]; then
  # Copied beside, then swapped: a running copy keeps its files until it exits, and the
  # old install goes only once the new one is in place.
  work=$(mktemp -d "$parent/.skerrow-install.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cp -R "$here" "$work/new"
  echo "Skerrow install: updates replace this folder whole." > "$work/new/$mark"
  if [ -d "$target" ]; then
    mv "$target" "$work/old"
    if ! mv "$work/new" "$target"; then
      mv "$work/old" "$target"
      fail "could not move the new files to $target: the previous install is kept."
    fi
  else
    mv "$work/new" "$target"
  fi
else
  echo "Skerrow install: updates replace this folder whole." > "$target/$mark"
fi

mkdir -p "$data/applications"
printf '%s\n' "$launcher" > "$data/applications/$id.desktop.new"
mv "$data/applications/$id.desktop.new" "$data/applications/$id.desktop"
mkdir -p "$data/icons"
cp -R "$target/icons/hicolor" "$data/icons/"
mkdir -p "$data/metainfo"
cp "$target/$id.metainfo.xml" "$data/metainfo/"

command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database "$data/applications" 2>/dev/null || true
command -v gtk-update-icon-cache >/dev/null 2>&1 && gtk-update-icon-cache -q -t "$data/icons/hicolor" 2>/dev/null || true
echo "Skerrow installed in $target"
