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

-- Draws the tokens of `data` (five numbers a token, each place relative to
-- the one before) over the buffer, in place of what was drawn.
local function draw(client, bufnr, data)
  local types = client.server_capabilities.semanticTokensProvider.legend.tokenTypes
  local lines = vim.api.nvim_buf_get_lines(bufnr, 0, -1, false)
  vim.api.nvim_buf_clear_namespace(bufnr, M.namespace, 0, -1)
  local encoding = client.offset_encoding
  local line, start, text, units = 0, 0, lines[1], units_of(lines[1] or "", encoding)
  for i = 1, #data - 4, 5 do
    if data[i] > 0 then
      line, start = line + data[i], 0
      text = lines[line + 1]
      units = text and units_of(text, encoding)
    end
    start = start + data[i + 1]
    local group = M.GROUPS[types[data[i + 3] + 1]]
    if group and text then
      local from = byte_column(text, units, start, encoding)
      local to = byte_column(text, units, start + data[i + 2], encoding)
      vim.api.nvim_buf_set_extmark(bufnr, M.namespace, line, from, { end_col = to, hl_group = group })
    end
  end
end

local painted = {} -- buffer -> { timer, changes: how many its text has had }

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
    draw(client, bufnr, result.data)
  end, bufnr)
end

-- Paints `bufnr` from `client` now and after each of its changes, until the
-- buffer is unloaded or the client stops.
function M.attach(client, bufnr)
  if painted[bufnr] or not client.server_capabilities.semanticTokensProvider then
    return
  end
  local state = { timer = vim.loop.new_timer(), changes = 0 }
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
