#!/bin/sh
# Installs this folder for the current user, without root: the program under
# ~/.local/opt/skerrow, its launcher entry under ~/.local/share/applications and its icons.
# The app then updates itself in place. SKERROW_INSTALL_DIR chooses another folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}
target=${SKERROW_INSTALL_DIR:-$HOME/.local/opt/skerrow}
id=app.tolva.desktop

mkdir -p "$(dirname "$target")"
if [ "$here" != "$target" ]; then
  # Copied beside, then swapped: a running copy keeps its files until it exits.
  rm -rf "$target.incoming"
  cp -R "$here" "$target.incoming"
  rm -rf "$target"
  mv "$target.incoming" "$target"
fi

mkdir -p "$data/applications"
sed -e "s|^Exec=.*|Exec=\"$target/skerrow\"|" -e "s|^TryExec=.*|TryExec=$target/skerrow|" \
  "$target/$id.desktop" > "$data/applications/$id.desktop"
mkdir -p "$data/icons"
cp -R "$target/icons/hicolor" "$data/icons/"
mkdir -p "$data/metainfo"
cp "$target/$id.metainfo.xml" "$data/metainfo/"

command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database "$data/applications" 2>/dev/null || true
command -v gtk-update-icon-cache >/dev/null 2>&1 && gtk-update-icon-cache -q -t "$data/icons/hicolor" 2>/dev/null || true
echo "Skerrow installed in $target"
