-- A buffer of the language: its comments, and the language server attached.
if vim.b.did_ftplugin then
  return
end
vim.b.did_ftplugin = 1

vim.bo.comments = "s1:/*,mb:*,ex:*/,://"
vim.bo.commentstring = "// %s"
vim.b.undo_ftplugin = "setlocal comments< commentstring<"

require("orvane").attach(vim.api.nvim_get_current_buf())
