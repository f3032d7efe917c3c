;;; orvane-mode.el --- Major mode for the orvane language, served by orvanec-lsp -*- lexical-binding: t; -*-

;; Copyright 2026 The orvanec developers
;; SPDX-License-Identifier: MIT
;; Version: 0.1.0
;; Package-Requires: ((emacs "27.1"))
;; Keywords: languages

;;; Commentary:

;; Files ending in .orv open in `orvane-mode': comments (// and /* */),
;; string and character literals, keywords, preprocessor words, numbers and
;; the names that `var' declares, where they are declared, are coloured by
;; font-lock.  eglot and lsp-mode, once loaded, know to run
;; `orvane-lsp-command' for the mode.
;;
;; Set-up: (require 'orvane-mode), then M-x eglot (or M-x lsp) in a buffer
;; of the language; for every such buffer:
;; (add-hook 'orvane-mode-hook #'eglot-ensure)

;;; Code:

(defgroup orvane nil
  "The orvane language and its server."
  :group 'languages)

(defcustom orvane-lsp-command '("orvanec-lsp")
  "The language server's command line, a program and its arguments."
  :type '(repeat string))

;; The rows of the front end's keyword table, split by what each word becomes;
;; the mode's test holds them to the table.
(defconst orvane-keywords
  '("if" "else" "while" "return" "var" "int" "float" "void" "comptime" "reflect")
  "The words the front end reads as keywords.")

(defconst orvane-preprocessor-words '("include" "define")
  "The words the front end reads as preprocessor words.")

(defvar orvane-mode-syntax-table
  (let ((table (make-syntax-table)))
    ;; "//" to the line's end is a comment of style b, "/*" to "*/" of style a.
    (modify-syntax-entry ?/ ". 124b" table)
    (modify-syntax-entry ?* ". 23" table)
    (modify-syntax-entry ?\n "> b" table)
    ;; Character literals are delimited as strings are.
    (modify-syntax-entry ?' "\"" table)
    (modify-syntax-entry ?_ "_" table)
    (dolist (c '(?+ ?- ?= ?< ?> ?! ?& ?| ?% ?^ ?~ ?? ?: ?\; ?, ?. ?#))
      (modify-syntax-entry c "." table))
    table)
  "Syntax table of `orvane-mode'.")

(defconst orvane-font-lock-keywords
  `((,(regexp-opt orvane-keywords 'symbols) . font-lock-keyword-face)
    ;; "#" and its two other spellings, "%:" and the trigraph "??=".
    (,(concat "#\\|%:\\|\\?\\?=\\|" (regexp-opt orvane-preprocessor-words 'symbols))
     . font-lock-preprocessor-face)
    ("\\_<var\\s-+\\(\\(?:\\sw\\|\\s_\\)+\\)" 1 font-lock-variable-name-face)
    ("\\_<[0-9]\\(?:\\sw\\|\\s_\\)*" . font-lock-constant-face))
  "What font-lock colours beyond comments and literals.")

;;;###autoload
(define-derived-mode orvane-mode prog-mode "Orvane"
  "Major mode for the orvane language."
  (setq-local comment-start "// ")
  (setq-local comment-end "")
  (setq-local comment-start-skip "\\(?://+\\|/\\*+\\)\\s-*")
  (setq-local font-lock-defaults '(orvane-font-lock-keywords)))

;;;###autoload
(add-to-list 'auto-mode-alist '("\\.orv\\'" . orvane-mode))

(defun orvane--lsp-contact (&optional _interactive)
  "The server for eglot: `orvane-lsp-command', as it is when it starts."
  orvane-lsp-command)

(defvar eglot-server-programs)
(with-eval-after-load 'eglot
  (add-to-list 'eglot-server-programs '(orvane-mode . orvane--lsp-contact)))

(defvar lsp-language-id-configuration)
(declare-function lsp-register-client "lsp-mode" (client))
(declare-function make-lsp-client "lsp-mode")
(declare-function lsp-stdio-connection "lsp-mode" (command &optional test-command))
(declare-function lsp-activate-on "lsp-mode" (&rest languages))
(with-eval-after-load 'lsp-mode
  (add-to-list 'lsp-language-id-configuration '(orvane-mode . "orvane"))
  (lsp-register-client
   (make-lsp-client :new-connection (lsp-stdio-connection (lambda () orvane-lsp-command))
                    :activation-fn (lsp-activate-on "orvane")
                    :server-id 'orvanec-lsp)))

(provide 'orvane-mode)
;;; orvane-mode.el ends here
