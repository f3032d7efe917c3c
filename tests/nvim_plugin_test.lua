-- The Neovim plugin of editors/nvim as a user meets it: files of the
-- language get their filetype, one client per root, hover on K, completion,
-- colours from the server's semantic tokens, a jump to a declaration and the
-- parser's quick fix. One case a run, named by ORVANE_CASE; a case returns
-- why it was skipped, if it was:
--   ORVANEC_LSP=... ORVANE_CASE=colours nvim --headless --clean -n \
--     --cmd "set rtp^=editors/nvim" -c "luafile tests/nvim_plugin_test.lua"
vim.g.orvane_lsp_cmd = { os.getenv("ORVANEC_LSP") }

local function fail(message)
  io.stderr:write("nvim plugin test: " .. message .. "\n")
  vim.cmd("cquit 1")
end

local function wait_for(what, condition)
  if not vim.wait(5000, condition, 10) then
    fail("waited in vain for " .. what)
  end
end

-- A directory of its own for a project, with the files `files` (name -> lines).
local function project(files)
  local dir = vim.fn.tempname()
  vim.fn.mkdir(dir .. "/.git", "p")
  for name, lines in pairs(files) do
    vim.fn.writefile(lines, dir .. "/" .. name)
  end
  return dir
end

local function edit(path)
  vim.cmd("edit " .. vim.fn.fnameescape(path))
  local buf = vim.api.nvim_get_current_buf()
  -- Keyed by client id: a third client's table has no length.
  wait_for("a client on " .. path, function() return next(vim.lsp.buf_get_clients(buf)) ~= nil end)
  return buf
end

-- The byte column where `needle` starts on `line` (0-based) of `buf`.
local function column_of(buf, line, needle)
  local text = vim.api.nvim_buf_get_lines(buf, line, line + 1, true)[1]
  local at = text:find(needle, 1, true)
  if not at then fail(("no %q on line %d"):format(needle, line)) end
  return at - 1
end

local function cursor_to(buf, line, needle)
  vim.api.nvim_win_set_cursor(0, { line + 1, column_of(buf, line, needle) })
end

-- Whether `needle` on `line` of `buf` is painted, whole, in `group`.
local function painted_in(buf, line, needle, group)
  local from = column_of(buf, line, needle)
  local marks = vim.api.nvim_buf_get_extmarks(buf, require("orvane.paint").namespace, { line, from },
                                              { line, from }, { details = true })
  for _, mark in ipairs(marks) do
    local details = mark[4]
    if details.hl_group == group and details.end_row == line and details.end_col == from + #needle then
      return true
    end
  end
  return false
end

local CASES = {}

-- Switching between three files of one root, back and forth, keeps one
-- client (one server) for all, each diagnostic shown once; a file of
-- another root gets a client of its own. The first line starts with "#",
-- from which Neovim would guess `conf`.
function CASES.one_client_per_root()
  local lines = { "#define LIMIT 10", "var n 4;" }
  local dir = project({ ["a.orv"] = lines, ["b.orv"] = lines, ["c.orv"] = lines })
  local bufs = {}
  for _, name in ipairs({ "a.orv", "b.orv", "c.orv", "a.orv", "b.orv", "c.orv" }) do
    bufs[name] = edit(dir .. "/" .. name)
  end
  for name, buf in pairs(bufs) do
    if vim.bo[buf].filetype ~= "orvane" then
      fail(name .. " has the filetype " .. vim.bo[buf].filetype)
    end
    wait_for("the diagnostic of " .. name, function() return #vim.diagnostic.get(buf) > 0 end)
  end
  local clients = vim.lsp.get_active_clients()
  if #clients ~= 1 then fail(#clients .. " clients for one root") end
  for name, buf in pairs(bufs) do
    local errors = vim.diagnostic.get(buf, { severity = vim.diagnostic.severity.ERROR })
    if #errors ~= 1 then fail(name .. " shows " .. #errors .. " errors: " .. vim.inspect(errors)) end
    if not vim.lsp.buf_is_attached(buf, clients[1].id) then fail(name .. " is not attached") end
  end
  local other = edit(project({ ["d.orv"] = lines }) .. "/d.orv")
  local theirs = vim.lsp.buf_get_clients(other)
  if #vim.lsp.get_active_clients() ~= 2 or #vim.tbl_keys(theirs) ~= 1 or theirs[clients[1].id] then
    fail("another root shares a client: " .. #vim.lsp.get_active_clients() .. " clients")
  end
end

-- K shows the server's hover in a floating window.
function CASES.hover_on_k()
  local buf = edit(project({ ["h.orv"] = { "var count : 4;" } }) .. "/h.orv")
  cursor_to(buf, 0, "count")
  vim.api.nvim_feedkeys("K", "x", false)
  local shown
  wait_for("a hover window", function()
    for _, win in ipairs(vim.api.nvim_list_wins()) do
      if vim.api.nvim_win_get_config(win).relative ~= "" then
        shown = table.concat(vim.api.nvim_buf_get_lines(vim.api.nvim_win_get_buf(win), 0, -1, false), "\n")
        return true
      end
    end
  end)
  if not shown:find("count", 1, true) then fail("the hover showed " .. shown) end
end

-- CTRL-X CTRL-O in insert mode offers the server's completion: the
-- keywords and the declared names, each with its kind.
function CASES.completion_on_ctrl_x_ctrl_o()
  local buf = edit(project({ ["c.orv"] = { "var count : 4;", "var countdown : 8;" } }) .. "/c.orv")
  local keys = function(text) return vim.api.nvim_replace_termcodes(text, true, false, true) end
  -- The items offered after typing `prefix` on a new last line.
  local function offered(prefix)
    local items, ticks = nil, 0
    local timer = vim.loop.new_timer()
    -- Insert mode waits for keys: the answer is looked for meanwhile.
    timer:start(10, 10, vim.schedule_wrap(function()
      ticks = ticks + 1
      local now = vim.fn.complete_info({ "items" }).items
      if #now > 0 or ticks > 500 then
        items = now
        timer:close()
        vim.api.nvim_feedkeys(keys("<C-e><Esc>"), "n", false)
      end
    end))
    vim.api.nvim_win_set_cursor(0, { vim.api.nvim_buf_line_count(buf), 0 })
    vim.api.nvim_feedkeys(keys("o" .. prefix .. "<C-x><C-o>"), "x!", false)
    return items
  end
  local cases = {
    { "cou", { count = "Variable", countdown = "Variable" } },
    { "wh", { ["while"] = "Keyword" } },
  }
  for _, case in ipairs(cases) do
    local got = {}
    for _, item in ipairs(offered(case[1])) do
      got[item.word] = item.kind
    end
    for word, kind in pairs(case[2]) do
      if got[word] ~= kind then fail(("%q offered %s"):format(case[1], vim.inspect(got))) end
    end
  end
end

-- Each token is painted in its group, at its place, after text of two and
-- four UTF-8 bytes (one and two UTF-16 units); a change is painted anew.
function CASES.colours()
  if vim.fn.has("nvim-0.9") == 1 then
    return "skipped: Neovim 0.9 draws semantic tokens itself"
  end
  local paint = require("orvane.paint")
  local buf = edit(project({ ["p.orv"] = {
    "??=include \"io.h\"",
    "/* é 😀 */ var count : 4; // bytes",
    "int f(void) { return count + 1.5; }",
  } }) .. "/p.orv")
  local function painted(line, needle, group)
    return painted_in(buf, line, needle, group)
  end
  local expected = {
    { 0, "??=", "macro" }, { 0, "include", "macro" }, { 0, "\"io.h\"", "string" },
    { 1, "/* é 😀 */", "comment" }, { 1, "var", "keyword" }, { 1, "count", "variable" },
    { 1, ":", "operator" }, { 1, "4", "number" }, { 1, "// bytes", "comment" },
    { 2, "int", "keyword" }, { 2, "count", "variable" }, { 2, "1.5", "number" },
  }
  for _, case in ipairs(expected) do
    local group = paint.GROUPS[case[3]]
    wait_for(("%q in %s"):format(case[2], group), function() return painted(case[1], case[2], group) end)
  end
  -- Painted, so initialised: every type of the legend has its group but the one left plain.
  local legend = vim.lsp.get_active_clients()[1].server_capabilities.semanticTokensProvider.legend
  for _, type in ipairs(legend.tokenTypes) do
    if not paint.GROUPS[type] and type ~= "unclassified" then fail("no group for " .. type) end
  end
  vim.api.nvim_buf_set_lines(buf, 2, 3, false, { "😀 var total : 16;" })
  for _, case in ipairs({ { "total", "variable" }, { "16", "number" } }) do
    local group = paint.GROUPS[case[2]]
    wait_for(("the new %q in %s"):format(case[1], group), function() return painted(2, case[1], group) end)
  end
end

-- Every buffer is painted once shown, without an edit, however it came to
-- be shown: the files of the argument list one by one, :edit of another,
-- and a buffer deleted and edited again, shown or not; each but the first
-- finds its root's client running.
function CASES.colours_in_every_buffer()
  if vim.fn.has("nvim-0.9") == 1 then
    return "skipped: Neovim 0.9 draws semantic tokens itself"
  end
  local names = { "a.orv", "b.orv", "c.orv", "d.orv" }
  local files = {}
  for i, name in ipairs(names) do
    files[name] = { "var n" .. i .. " : " .. i .. ";", "int f(void) { return n" .. i .. "; }" }
  end
  local dir = project(files)
  vim.cmd("cd " .. vim.fn.fnameescape(dir))
  local ways = {
    { "a.orv", "args a.orv b.orv c.orv" },
    { "b.orv", "bnext" },
    { "c.orv", "bnext" },
    { "a.orv", "bnext" },
    { "d.orv", "edit d.orv" },
    { "b.orv", "bdelete b.orv | edit b.orv" },
    { "b.orv", "bdelete | edit b.orv" },
  }
  local keyword = require("orvane.paint").GROUPS.keyword
  for _, way in ipairs(ways) do
    local name, command = way[1], way[2]
    vim.cmd(command)
    local buf = vim.api.nvim_get_current_buf()
    if vim.fn.fnamemodify(vim.api.nvim_buf_get_name(buf), ":t") ~= name then
      fail(command .. " showed " .. vim.api.nvim_buf_get_name(buf))
    end
    wait_for(("%s painted after %q"):format(name, command), function()
      return painted_in(buf, 0, "var", keyword) and painted_in(buf, 1, "int", keyword)
    end)
    if vim.bo[buf].modified then
      fail(name .. " was changed")
    end
  end
end

-- A long file is painted where its windows show it, and a screen above and
-- below: lines far from any window wait until one scrolls to them, or shows
-- the file again elsewhere, so that a change of a file of many thousand lines
-- costs no long pause; an edit then paints the lines shown anew.
function CASES.colours_of_the_lines_shown()
  if vim.fn.has("nvim-0.9") == 1 then
    return "skipped: Neovim 0.9 draws semantic tokens itself"
  end
  local lines = {}
  for i = 1, 3000 do
    lines[i] = "var n" .. i .. " : " .. i .. ";"
  end
  local buf = edit(project({ ["long.orv"] = lines }) .. "/long.orv")
  local keyword = require("orvane.paint").GROUPS.keyword
  local function marks_on(line)
    return #vim.api.nvim_buf_get_extmarks(buf, require("orvane.paint").namespace, { line, 0 }, { line, -1 }, {})
  end
  wait_for("the first line painted", function() return painted_in(buf, 0, "var", keyword) end)
  for _, line in ipairs({ 1500, 2999 }) do
    if marks_on(line) ~= 0 then fail(("line %d, far from the window, painted"):format(line)) end
  end
  -- Headless Neovim redraws nothing, so no scroll fires WinScrolled: the
  -- test fires it, as the redraw after a scroll would.
  vim.cmd("normal! 1500Gzz")
  vim.cmd("doautocmd WinScrolled")
  wait_for("line 1500 painted once shown", function() return painted_in(buf, 1499, "var", keyword) end)
  vim.cmd("split | normal! G")
  vim.cmd("doautocmd WinScrolled")
  wait_for("the last line painted in a new window", function() return painted_in(buf, 2999, "n3000", require("orvane.paint").GROUPS.variable) end)
  vim.api.nvim_buf_set_lines(buf, 2998, 2999, false, { "int total;" })
  wait_for("an edit painted anew", function() return painted_in(buf, 2998, "int", keyword) end)
end

-- A file's lines may end in CR alone, as the server counts them: such a file
-- is read as that many lines (fileformat "mac"), so its error sits on a
-- line the buffer has and the lines after the first are painted; files of
-- LF and CR LF are read as before, and 'fileformats' is left as it was.
function CASES.lone_cr_line_ends()
  local lines = { "var a : 1;", "var b : 2", "int g(void) { return b; }" }
  local cases = { { "\r", "mac" }, { "\n", "unix" }, { "\r\n", "dos" } }
  local formats = vim.o.fileformats
  for i, case in ipairs(cases) do
    local path = project({}) .. "/e" .. i .. ".orv"
    local file = assert(io.open(path, "wb"))
    file:write(table.concat(lines, case[1]) .. case[1])
    file:close()
    local buf = edit(path)
    local read = vim.api.nvim_buf_get_lines(buf, 0, -1, true)
    if vim.bo[buf].fileformat ~= case[2] or not vim.deep_equal(read, lines) then
      fail(("%q read as %s: %s"):format(case[1], vim.bo[buf].fileformat, vim.inspect(read)))
    end
    if vim.o.fileformats ~= formats then fail("'fileformats' left as " .. vim.o.fileformats) end
    wait_for("the error of " .. path, function() return #vim.diagnostic.get(buf) > 0 end)
    for _, diagnostic in ipairs(vim.diagnostic.get(buf)) do
      if diagnostic.lnum >= #lines then fail(("%q: an error on line %d"):format(case[1], diagnostic.lnum)) end
    end
    if vim.fn.has("nvim-0.9") == 0 then
      local keyword = require("orvane.paint").GROUPS.keyword
      wait_for(("%q: the last line painted"):format(case[1]), function()
        return painted_in(buf, 2, "int", keyword)
      end)
    end
  end
end

-- Asking for the definition of a name in use jumps to its declaration: to
-- its `var`, or to the name there; CTRL-] (through 'tagfunc') does the same.
function CASES.definition_jumps_to_declaration()
  local ways = {
    vim.lsp.buf.definition,
    function() vim.api.nvim_feedkeys(vim.api.nvim_replace_termcodes("<C-]>", true, false, true), "x", false) end,
  }
  for i, jump in ipairs(ways) do
    local buf = edit(project({ ["d.orv"] = {
      "int f(void) { return 0; }",
      "  var count : 4;",
      "int g(void) { return count + 1; }",
    } }) .. "/d.orv")
    cursor_to(buf, 2, "count")
    jump()
    local places = { { 2, column_of(buf, 1, "var") }, { 2, column_of(buf, 1, "count") } }
    wait_for(("the cursor, way %d, at one of %s"):format(i, vim.inspect(places)), function()
      local cursor = vim.api.nvim_win_get_cursor(0)
      return vim.api.nvim_get_current_buf() == buf
        and (vim.deep_equal(cursor, places[1]) or vim.deep_equal(cursor, places[2]))
    end)
  end
end

-- The quick fix on a missing ';' or ':' inserts it, and the error goes.
function CASES.quick_fix_inserts_expected()
  local cases = {
    { "var count : 4", "var count : 4;" },
    { "var count 4;", "var count : 4;" },
  }
  vim.ui.select = function(items, _, choose) choose(items[1], 1) end
  for i, case in ipairs(cases) do
    local buf = edit(project({ ["q" .. i .. ".orv"] = { case[1], "var b : 8;" } }) .. "/q" .. i .. ".orv")
    wait_for("the error of " .. case[1], function() return #vim.diagnostic.get(buf) > 0 end)
    vim.api.nvim_win_set_cursor(0, { vim.diagnostic.get(buf)[1].lnum + 1, 0 })
    vim.lsp.buf.code_action()
    -- The edit may sit after the token before or before the one found.
    wait_for(case[2] .. " from " .. case[1], function()
      local line = vim.api.nvim_buf_get_lines(buf, 0, 1, true)[1]
      return line:gsub(" ", "") == case[2]:gsub(" ", "")
    end)
    wait_for("the error of " .. case[1] .. " to go", function() return #vim.diagnostic.get(buf) == 0 end)
  end
end

local case = CASES[os.getenv("ORVANE_CASE") or ""]
if not case then fail("no case " .. tostring(os.getenv("ORVANE_CASE"))) end
io.stdout:write("nvim plugin test: " .. (case() or "passed") .. "\n")
for _, client in ipairs(vim.lsp.get_active_clients()) do
  client.stop()
end
vim.cmd("qall!")
