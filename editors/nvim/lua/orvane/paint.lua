-- Colours for a Neovim without a semantic-token client (before 0.9): the
-- server's semantic tokens become extmark highlights, asked for again a
-- moment after each change.
local M = {}

M.namespace = vim.api.nvim_create_namespace("orvane_semantic_tokens")

-- The legend's types that are drawn, each in a group of its own ("Orvane"
-- and the type) linked to a standard one; a token that fits no rule is left
-- plain (its warning marks it).
local STANDARD = {
  keyword = "Keyword",
  variable = "Identifier",
  number = "Number",
  string = "String",
  operator = "Operator",
  macro = "Macro",
  comment = "Comment",
}
M.GROUPS = {}
for type in pairs(STANDARD) do
  M.GROUPS[type] = "Orvane" .. type:gsub("^%l", string.upper)
end

local function link_groups()
  for type, standard in pairs(STANDARD) do
    vim.cmd(("highlight default link %s %s"):format(M.GROUPS[type], standard))
  end
end
link_groups()
-- A colour scheme clears every group first.
vim.api.nvim_create_autocmd("ColorScheme", { callback = link_groups })

local DELAY_MS = 100 -- typing goes on: ask once it pauses

-- The byte column of `column`, counted in the client's units, on `text`,
-- clamped to the line's end; `units` is the line's length in those units,
-- which is its length in bytes on a line of ASCII.
local function byte_column(text, units, column, encoding)
  if units == #text then
    return math.min(column, units)
  end
  return vim.str_byteindex(text, math.min(column, units), encoding == "utf-16")
end

local function units_of(text, encoding)
  if encoding == "utf-8" then
    return #text
  end
  local utf32, utf16 = vim.str_utfindex(text)
  return encoding == "utf-16" and utf16 or utf32
end

-- The index in `data` (five numbers a token, each place relative to the one
-- before) of each line's first token: a line's tokens are placed from its
-- first alone.
local function first_tokens(data)
  local first, line = {}, 0
  for i = 1, #data - 4, 5 do
    line = line + data[i]
    if data[i] > 0 or i == 1 then
      first[line] = i
    end
  end
  return first
end

-- Paints the lines `from` to `to` of the buffer that `state` paints, each
-- once for its tokens.
local function draw_lines(state, bufnr, from, to)
  local client, data, first = state.client, state.data, state.first
  local types = client.server_capabilities.semanticTokensProvider.legend.tokenTypes
  local encoding = client.offset_encoding
  for line = from, to do
    local i = first[line]
    if i and not state.drawn[line] then
      state.drawn[line] = true
      local text = vim.api.nvim_buf_get_lines(bufnr, line, line + 1, false)[1]
      local units = text and units_of(text, encoding)
      local start = 0
      repeat
        start = start + data[i + 1]
        local group = M.GROUPS[types[data[i + 3] + 1]]
        if group and text then
          local from_col = byte_column(text, units, start, encoding)
          local to_col = byte_column(text, units, start + data[i + 2], encoding)
          vim.api.nvim_buf_set_extmark(bufnr, M.namespace, line, from_col, { end_col = to_col, hl_group = group })
        end
        i = i + 5
      until i > #data - 4 or data[i] > 0
    end
  end
end

-- Paints what the windows of the buffer show, and as many lines again above
-- and below, so that a scroll of a screen shows colours at once: a file of
-- many thousand lines would cost a long pause at every change if each of
-- its tokens were painted.
local function draw_shown(state, bufnr)
  if not state.data then
    return
  end
  for _, win in ipairs(vim.fn.win_findbuf(bufnr)) do
    local top, bottom = vim.fn.line("w0", win) - 1, vim.fn.line("w$", win) - 1
    local height = bottom - top + 1
    draw_lines(state, bufnr, math.max(0, top - height), bottom + height)
  end
end

-- Paints the tokens of `data` over the buffer, in place of what was drawn.
local function draw(state, bufnr, data)
  vim.api.nvim_buf_clear_namespace(bufnr, M.namespace, 0, -1)
  state.data, state.first, state.drawn = data, first_tokens(data), {}
  draw_shown(state, bufnr)
end

-- buffer -> { client, timer, changes: how many its text has had, and from
-- the last answer while the text is as it was: data, first, drawn: the
-- lines painted }
local painted = {}

-- Asks for the buffer's tokens; an answer that a later change has made
-- stale is dropped, since that change asks again. Changes are counted, not
-- read from the changedtick: the tick also moves once the file is read,
-- with no change of text and no one to ask again.
local function refresh(client, bufnr)
  local state = painted[bufnr]
  if client.is_stopped() or not state or not vim.api.nvim_buf_is_loaded(bufnr) then
    return
  end
  local changes = state.changes
  local params = { textDocument = vim.lsp.util.make_text_document_params(bufnr) }
  client.request("textDocument/semanticTokens/full", params, function(err, result)
    -- Its state is gone once the buffer is unloaded.
    if err or not result or painted[bufnr] ~= state or state.changes ~= changes then
      return
    end
    draw(state, bufnr, result.data)
  end, bufnr)
end

-- A window that scrolls, opens, or shows another buffer, paints the lines
-- it comes to.
vim.api.nvim_create_autocmd({ "WinScrolled", "WinEnter", "BufWinEnter", "VimResized" }, {
  callback = function()
    for bufnr, state in pairs(painted) do
      draw_shown(state, bufnr)
    end
  end,
})

-- Paints `bufnr` from `client` now and after each of its changes, until the
-- buffer is unloaded or the client stops.
function M.attach(client, bufnr)
  if painted[bufnr] or not client.server_capabilities.semanticTokensProvider then
    return
  end
  local state = { client = client, timer = vim.loop.new_timer(), changes = 0 }
  painted[bufnr] = state
  local function stop()
    if painted[bufnr] == state then
      state.timer:close()
      painted[bufnr] = nil
    end
  end
  vim.api.nvim_buf_attach(bufnr, false, {
    on_lines = function()
      if client.is_stopped() then
        vim.schedule(stop)
        return true
      end
      state.changes = state.changes + 1
      state.data = nil -- its places are those of the text before
      state.timer:start(DELAY_MS, 0, vim.schedule_wrap(function() refresh(client, bufnr) end))
    end,
    on_reload = function()
      state.changes = state.changes + 1
      vim.schedule(function() refresh(client, bufnr) end)
    end,
    -- At once: the buffer may be loaded again before a scheduled stop.
    on_detach = stop,
  })
  refresh(client, bufnr)
end

return M
