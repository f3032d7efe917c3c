-- Files ending in .orv are the language's, before Neovim's fallback guesses
-- `conf` from a line that starts with "#".
vim.cmd("autocmd BufNewFile,BufRead *.orv setfiletype orvane")

-- The language's lines may end in CR alone, and the server counts them so:
-- while such a file is read, 'fileformats' offers "mac", which is chosen
-- only for a file with CRs and no LF (or far more CRs than LFs), so that the
-- buffer has the lines the server's places and colours are on.
local formats -- the user's 'fileformats', while a file is read
vim.api.nvim_create_autocmd("BufReadPre", {
  pattern = "*.orv",
  callback = function()
    local offered = vim.opt.fileformats:get()
    if formats or #offered == 0 or vim.tbl_contains(offered, "mac") then
      return
    end
    formats = vim.o.fileformats
    vim.opt.fileformats:append("mac")
  end,
})
vim.api.nvim_create_autocmd("BufReadPost", {
  pattern = "*.orv",
  callback = function()
    if formats then
      vim.o.fileformats, formats = formats, nil
    end
  end,
})
