-- Files ending in .orv are the language's, before Neovim's fallback guesses
-- `conf` from a line that starts with "#".
vim.cmd("autocmd BufNewFile,BufRead *.orv setfiletype orvane")
