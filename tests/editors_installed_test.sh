#!/usr/bin/env bash
# The editors' set-ups as installed: from a temporary prefix, Neovim loads
# the plugin by itself (the prefix's share/nvim/site is on its packpath as
# /usr/share/nvim/site is) and starts the installed server on a .orv file,
# and Emacs finds orvane-mode on the prefix's site-lisp. An editor that is
# missing is skipped with a message.
# Usage: editors_installed_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "editors installed test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
printf '#define LIMIT 10\nvar n 4;\n' >"$work/first.orv"
export PATH="$work/prefix/bin:$PATH"
ran=0

if command -v nvim >/dev/null; then
    # The first line starts with "#", from which Neovim would guess conf.
    nvim --headless --clean -n --cmd "set packpath^=$work/prefix/share/nvim/site" "$work/first.orv" \
        -c 'lua if vim.bo.filetype ~= "orvane" then vim.cmd("cquit 2") end' \
        -c 'lua if not vim.wait(5000, function() return #vim.diagnostic.get(0) > 0 end, 10) then vim.cmd("cquit 3") end' \
        -c 'lua if vim.lsp.get_active_clients()[1].config.cmd[1] ~= "orvanec-lsp" then vim.cmd("cquit 4") end' \
        -c 'qall!' || fail "Neovim with the installed plugin: status $? (2 filetype, 3 no diagnostic, 4 command)"
    echo "editors installed test: Neovim: the plugin loaded by itself, the server started"
    ran=1
else
    echo "editors installed test: skipped Neovim: no nvim (scripts/setup editor)"
fi

if command -v emacs >/dev/null; then
    emacs --batch -L "$work/prefix/share/emacs/site-lisp" --eval "(progn (require 'orvane-mode)
        (find-file \"$work/first.orv\") (unless (eq major-mode 'orvane-mode) (kill-emacs 2)))" 2>/dev/null ||
        fail "Emacs with the installed mode: status $?"
    echo "editors installed test: Emacs: orvane-mode required from the install"
    ran=1
else
    echo "editors installed test: skipped Emacs: no emacs (scripts/setup editor)"
fi
[ "$ran" = 1 ] || echo "editors installed test: skipped: no editor"
