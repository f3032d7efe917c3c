-- Neovim as a real client of orvanec-lsp: its built-in client starts the
-- server, opens a file, gets the parser's error as a diagnostic, asks for
-- the outline and the semantic tokens, edits the buffer and sees the
-- diagnostic go. Run: ORVANEC_LSP=... ORVANE_FILE=... nvim --headless -u NONE
-- -i NONE -n -c "luafile tests/nvim_lsp_test.lua"
local function fail(message)
  io.stderr:write("nvim test: " .. message .. "\n")
  vim.cmd("cquit 1")
end

vim.cmd("edit " .. vim.fn.fnameescape(os.getenv("ORVANE_FILE")))
local buf = vim.api.nvim_get_current_buf()
local id = vim.lsp.start_client({
  name = "orvanec-lsp",
  cmd = { os.getenv("ORVANEC_LSP") },
  root_dir = vim.fn.getcwd(),
})
if not id then fail("the client did not start") end
vim.lsp.buf_attach_client(buf, id)
local client = vim.lsp.get_client_by_id(id)

if not vim.wait(5000, function() return #vim.diagnostic.get(buf) > 0 end, 10) then
  fail("no diagnostics came")
end
local diagnostic = vim.diagnostic.get(buf)[1]
-- The missing ':' is shown just after "b", the token before it.
if diagnostic.message ~= "Expected ':', but found '8'" or diagnostic.lnum ~= 1 or diagnostic.col ~= 5 then
  fail("the diagnostic was " .. vim.inspect(diagnostic))
end

local document = { textDocument = vim.lsp.util.make_text_document_params(buf) }
local symbols = client.request_sync("textDocument/documentSymbol", document, 5000, buf)
if not symbols or symbols.err or #symbols.result ~= 1 or symbols.result[1].name ~= "count" then
  fail("the outline was " .. vim.inspect(symbols))
end
local tokens = client.request_sync("textDocument/semanticTokens/full", document, 5000, buf)
-- Five numbers a token: "var" (keyword, 0) comes first, at line 0, column 0.
if not tokens or tokens.err or #tokens.result.data < 5 or tokens.result.data[4] ~= 0 then
  fail("the semantic tokens were " .. vim.inspect(tokens))
end

vim.api.nvim_buf_set_lines(buf, 1, 2, false, { "var b : 8;" })
if not vim.wait(5000, function() return #vim.diagnostic.get(buf) == 0 end, 10) then
  fail("the diagnostic stayed after the fix: " .. vim.inspect(vim.diagnostic.get(buf)))
end
io.stdout:write("nvim test: passed\n")
vim.lsp.stop_client(id)
vim.cmd("qall!")
