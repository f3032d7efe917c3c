#!/usr/bin/env bash
# Neovim's :g/^/m0 (every line moved to the top, one by one) on LINES lines
# (20,000) with editors/nvim and the server ORVANEC_LSP, under tmux: the
# time of the command, then from its end to the diagnostics of the text it
# made (its one error, on the last line, then on the first). Neovim sends
# the whole command's changes in one didChange, which turn at every line.
# Usage: nvim_move_lines.sh ORVANEC_LSP [LINES]
set -euo pipefail
server=$(realpath "$1")
lines=${2:-20000}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
tmux=(tmux -L orvanec-move-lines -f /dev/null)
trap '"${tmux[@]}" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/.git"
python3 -c "import sys; n = int(sys.argv[1])
print(''.join('var count%d : %d;\n' % (k, k) for k in range(n - 1)) + 'var bad 8;')" "$lines" \
    >"$work/lines.orv"
cat >"$work/init.lua" <<LUA
vim.g.orvane_lsp_cmd = { "$server" }
local function now() return string.format("%.0f", vim.loop.hrtime()) end
vim.api.nvim_create_autocmd("DiagnosticChanged", { callback = function()
  local found = vim.diagnostic.get(0)
  local log = io.open("$work/diagnostics", "a")
  log:write(now(), " ", found[1] and found[1].lnum or -1, "\n")
  log:close()
end })
function MoveLines()
  local log = io.open("$work/command", "w")
  log:write(now(), "\n")
  vim.cmd("g/^/m0")
  log:write(now(), "\n")
  log:close()
end
LUA
"${tmux[@]}" new-session -d -s moves -x 120 -y 30 \
    "nvim --clean -n --cmd 'set rtp^=$root/editors/nvim' --cmd 'luafile $work/init.lua' $work/lines.orv"

# Waits up to `$1` tenths of a second for the command `$2...` to succeed.
wait_until() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return
        sleep 0.1
    done
    echo "nvim_move_lines: nothing came in $((tenths / 10)) s" >&2
    "${tmux[@]}" capture-pane -p -t moves >&2
    exit 1
}
moved() {
    [ -s "$work/command" ] && [ "$(wc -l <"$work/command")" = 2 ] &&
        awk -v end="$(sed -n 2p "$work/command")" '$1 > end && $2 == 0 { found = 1 } END { exit !found }' \
            "$work/diagnostics"
}
wait_until 300 test -s "$work/diagnostics"
"${tmux[@]}" send-keys -t moves ":lua MoveLines()" Enter
wait_until 6000 moved
start=$(sed -n 1p "$work/command")
end=$(sed -n 2p "$work/command")
shown=$(awk -v end="$end" '$1 > end && $2 == 0 { print $1; exit }' "$work/diagnostics")
printf ':g/^/m0 on %d lines: the command %.2f s, then its diagnostics %.2f s\n' "$lines" \
    "$(echo "($end - $start) / 1000000000" | bc -l)" "$(echo "($shown - $end) / 1000000000" | bc -l)"
