-- orvanec-lsp for the language's buffers: one client per project root,
-- started by the first buffer of that root and shared by every later one.
-- The command is vim.g.orvane_lsp_cmd (default { "orvanec-lsp" }), the root
-- the nearest directory above the file that holds one of
-- vim.g.orvane_root_markers (default { ".git" }), else the file's directory.
local M = {}

local clients = {} -- root directory -> client id

local function root_of(bufnr)
  local path = vim.api.nvim_buf_get_name(bufnr)
  local dir = path == "" and vim.fn.getcwd() or vim.fn.fnamemodify(path, ":p:h")
  for _, marker in ipairs(vim.g.orvane_root_markers or { ".git" }) do
    -- A marker may be a directory (a clone) or a file (a worktree).
    local found = vim.fn.finddir(marker, dir .. ";")
    if found == "" then
      found = vim.fn.findfile(marker, dir .. ";")
    end
    if found ~= "" then
      return vim.fn.fnamemodify(vim.fn.fnamemodify(found, ":p"):gsub("/$", ""), ":h")
    end
  end
  return dir
end

-- What a buffer gains once its client has initialised.
local function on_attach(client, bufnr)
  vim.keymap.set("n", "K", vim.lsp.buf.hover, { buffer = bufnr, desc = "orvanec-lsp hover" })
  vim.bo[bufnr].omnifunc = "v:lua.vim.lsp.omnifunc"
  vim.bo[bufnr].tagfunc = "v:lua.vim.lsp.tagfunc"
  -- Neovim 0.9 draws semantic tokens itself.
  if vim.fn.has("nvim-0.9") == 0 then
    require("orvane.paint").attach(client, bufnr)
  end
end

-- The running client of `root`, or a new one.
local function client_of(root)
  local id = clients[root]
  local client = id and vim.lsp.get_client_by_id(id)
  if client and not client.is_stopped() then
    return id
  end
  id = vim.lsp.start_client({
    name = "orvanec-lsp",
    cmd = vim.g.orvane_lsp_cmd or { "orvanec-lsp" },
    root_dir = root,
    on_attach = on_attach,
    on_exit = function(_, _, exited)
      if clients[root] == exited then
        clients[root] = nil
      end
    end,
  })
  clients[root] = id
  return id
end

-- Attaches `bufnr` to the client of its root.
function M.attach(bufnr)
  local id = client_of(root_of(bufnr))
  if id then
    vim.lsp.buf_attach_client(bufnr, id)
  end
end

return M
