;;; emacs_mode_test.el --- orvane-mode as a user of Emacs meets it -*- lexical-binding: t; -*-

;; A .orv file opens in the mode, with its comments and colours; the mode's
;; words are the front end's keyword table; eglot connects to the server,
;; shows the parser's error and applies its quick fix, completes and finds
;; declarations; lsp-mode knows the server and paints its semantic tokens. Run:
;;   ORVANEC_LSP=... ORVANE_HEADER=include/OrvaneCompiler.hpp emacs --batch \
;;     -L editors/emacs -l tests/emacs_mode_test.el -f ert-run-tests-batch-and-exit

;;; Code:

(require 'ert)
(require 'orvane-mode)

(defvar orvane-test-dirs nil "The directories the tests made, removed at the end.")
(add-hook 'kill-emacs-hook (lambda () (dolist (dir orvane-test-dirs) (delete-directory dir t))))

(defun orvane-test-file (lines)
  "A buffer visiting a new .orv file, in a directory of its own, of LINES."
  (let* ((dir (car (push (make-temp-file "orvane-test" t) orvane-test-dirs)))
         (file (expand-file-name "test.orv" dir)))
    (with-temp-file file (insert (mapconcat #'identity lines "\n") "\n"))
    (find-file-noselect file)))

(ert-deftest orvane-mode-opens-orv-files-with-comments ()
  (with-current-buffer (orvane-test-file '("var count : 4;"))
    (should (eq major-mode 'orvane-mode))
    (comment-region (point-min) (point-max))
    (should (equal (buffer-string) "// var count : 4;\n"))
    (uncomment-region (point-min) (point-max))
    (should (equal (buffer-string) "var count : 4;\n"))))

(ert-deftest orvane-mode-colours-each-kind ()
  (with-current-buffer (orvane-test-file
                        '("??=include \"io.h\""
                          "%:define LIMIT 10"
                          "/* a block"
                          "   comment */ var count : 4; // bytes"
                          "int f(void) { return 'x'; }"
                          "int g(void) { return count; }"))
    (font-lock-ensure)
    (dolist (case '(("??=" font-lock-preprocessor-face)
                    ("include" font-lock-preprocessor-face)
                    ("\"io.h\"" font-lock-string-face)
                    ("%:" font-lock-preprocessor-face)
                    ("define" font-lock-preprocessor-face)
                    ("10" font-lock-constant-face)
                    ("a block" font-lock-comment-face)
                    ("comment" font-lock-comment-face)
                    ("var" font-lock-keyword-face)
                    ("count" font-lock-variable-name-face)
                    ("4" font-lock-constant-face)
                    ("bytes" font-lock-comment-face)
                    ("int" font-lock-keyword-face)
                    ("void" font-lock-keyword-face)
                    ("return" font-lock-keyword-face)
                    ("'x'" font-lock-string-face)
                    ;; A declared name is coloured where it is declared only.
                    ("count;" nil)))
      (goto-char (point-min))
      (let ((end (search-forward (car case))))
        (dolist (at (number-sequence (- end (length (car case))) (1- end)))
          (let ((face (get-text-property at 'face)))
            (should (equal (list (car case) at (if (listp face) (car (last face)) face))
                           (list (car case) at (cadr case))))))))))

(defun orvane-test-keyword-table ()
  "The front end's keyword rows as (WORD . CONTEXT), from the header."
  (with-temp-buffer
    (insert-file-contents (getenv "ORVANE_HEADER"))
    (re-search-forward "KEYWORD_TABLE\\[[0-9]*\\] = {")
    (let ((end (save-excursion (search-forward "};")))
          rows)
      (while (re-search-forward "{\"\\([a-z]+\\)\", \\(TOK_[A-Z]+\\)}" end t)
        (push (cons (match-string 1) (match-string 2)) rows))
      (nreverse rows))))

(ert-deftest orvane-mode-words-are-the-keyword-table ()
  (let ((rows (orvane-test-keyword-table)))
    (should rows)
    (dolist (kind `(("TOK_KEY" . ,orvane-keywords) ("TOK_PREPROC" . ,orvane-preprocessor-words)))
      (should (equal (sort (mapcar #'car (seq-filter (lambda (row) (equal (cdr row) (car kind))) rows))
                           #'string<)
                     (sort (copy-sequence (cdr kind)) #'string<))))))

(defmacro orvane-test-with-eglot (lines &rest body)
  "Runs BODY in a buffer of LINES managed by eglot, which then shuts down."
  (declare (indent 1))
  `(let ((orvane-lsp-command (list (getenv "ORVANEC_LSP"))))
     (with-current-buffer (orvane-test-file ,lines)
       (call-interactively #'eglot)
       (should (eglot-current-server))
       (unwind-protect (progn ,@body)
         (eglot-shutdown (eglot-current-server))))))

(defun orvane-test-first-diagnostic ()
  "The first diagnostic Flymake shows, once the server has sent it."
  ;; Flymake would start on the first command; a batch session has none.
  (flymake-start)
  (with-timeout (10 (ert-fail "no diagnostic came"))
    (while (null (flymake-diagnostics))
      (accept-process-output nil 0.05)))
  (car (flymake-diagnostics)))

(ert-deftest orvane-mode-eglot-shows-the-parsers-error ()
  (skip-unless (require 'eglot nil t))
  (orvane-test-with-eglot '("var count : 4;" "var b 8;")
    (let ((diagnostic (orvane-test-first-diagnostic)))
      (should (string-match-p "Expected ':'" (flymake-diagnostic-text diagnostic)))
      (should (eq (flymake-diagnostic-type diagnostic) 'eglot-error))
      (should (= (line-number-at-pos (flymake-diagnostic-beg diagnostic)) 2)))))

(ert-deftest orvane-mode-eglot-quick-fix-inserts-what-was-expected ()
  (skip-unless (require 'eglot nil t))
  (dolist (case '(("var count : 4" "var count : 4;") ("var count 4;" "var count : 4;")))
    (orvane-test-with-eglot (list (car case) "var b : 8;")
      (let ((diagnostic (orvane-test-first-diagnostic)))
        (eglot-code-actions (flymake-diagnostic-beg diagnostic) (flymake-diagnostic-end diagnostic)
                            "quickfix" t))
      ;; The edit may sit after the token before or before the one found.
      (should (equal (replace-regexp-in-string " " "" (buffer-substring-no-properties 1 (line-end-position 1)))
                     (replace-regexp-in-string " " "" (cadr case)))))))

(ert-deftest orvane-mode-eglot-completes-and-finds-declarations ()
  (skip-unless (require 'eglot nil t))
  (orvane-test-with-eglot '("var count : 4;" "var countdown : 8;" "int f(void) { return count; }")
    (goto-char (point-max))
    (insert "cou")
    (let ((capf (eglot-completion-at-point)))
      (should (equal (sort (all-completions "cou" (nth 2 capf)) #'string<) '("count" "countdown"))))
    ;; Each use's definition is its declaration's line.
    (dolist (case '(("return count" 1) ("var countdown" 2)))
      (goto-char (point-min))
      (search-forward (car case))
      (backward-char)
      (let ((found (xref-backend-definitions 'eglot (xref-backend-identifier-at-point 'eglot))))
        (should (equal (mapcar (lambda (item) (xref-location-line (xref-item-location item))) found)
                       (list (cadr case))))))))

(ert-deftest orvane-mode-lsp-mode-knows-the-server ()
  (skip-unless (require 'lsp-mode nil t))
  (should (equal (alist-get 'orvane-mode lsp-language-id-configuration) "orvane"))
  (let ((client (gethash 'orvanec-lsp lsp-clients)))
    (should client)
    (with-current-buffer (orvane-test-file '("var count : 4;"))
      (should (funcall (lsp--client-activation-fn client) buffer-file-name major-mode)))))

;; lsp-mode's settings, bound dynamically below before lsp-mode defines them.
(defvar lsp-semantic-tokens-enable)
(defvar lsp-auto-guess-root)
(defvar lsp-enable-file-watchers)
(defvar lsp-session-file)
(defvar lsp-enable-snippet)
(defvar lsp-modeline-workspace-status-enable)
(defvar lsp-modeline-diagnostics-enable)
(defvar lsp-modeline-code-actions-enable)
(defvar lsp-headerline-breadcrumb-enable)
(defvar lsp-lens-enable)

(ert-deftest orvane-mode-lsp-mode-paints-semantic-tokens ()
  (skip-unless (require 'lsp-mode nil t))
  (let ((orvane-lsp-command (list (getenv "ORVANEC_LSP")))
        (lsp-semantic-tokens-enable t)
        (lsp-auto-guess-root t)
        (lsp-enable-file-watchers nil)
        (lsp-session-file (expand-file-name "session" (car (push (make-temp-file "orvane-lsp" t)
                                                                   orvane-test-dirs))))
        (lsp-enable-snippet nil)
        ;; The mode line's and header line's parts are not loaded in a batch
        ;; session; a user's Emacs shows them.
        (lsp-modeline-workspace-status-enable nil)
        (lsp-modeline-diagnostics-enable nil)
        (lsp-modeline-code-actions-enable nil)
        (lsp-headerline-breadcrumb-enable nil)
        (lsp-lens-enable nil))
    (with-current-buffer (orvane-test-file '("var count : 4; /* c */" "int f(void) { return count + 1.5; }"))
      (make-directory (expand-file-name ".git" default-directory))
      ;; lsp-mode asks for the tokens of a buffer in a window.
      (switch-to-buffer (current-buffer))
      (lsp)
      (unwind-protect
          (progn
            (with-timeout (10 (ert-fail "no semantic tokens came"))
              (while (not (eq (get-text-property (point-min) 'face) 'lsp-face-semhl-keyword))
                (accept-process-output nil 0.05)
                (font-lock-ensure)))
            (dolist (case '(("var" lsp-face-semhl-keyword) ("count" lsp-face-semhl-variable)
                            (":" lsp-face-semhl-operator) ("4" lsp-face-semhl-number)
                            ("/* c */" lsp-face-semhl-comment) ("int" lsp-face-semhl-keyword)
                            ("return" lsp-face-semhl-keyword) ("1.5" lsp-face-semhl-number)))
              (goto-char (point-min))
              (let ((start (- (search-forward (car case)) (length (car case)))))
                (should (equal (list (car case) (get-text-property start 'face))
                               (list (car case) (cadr case)))))))
        (mapc #'lsp-workspace-shutdown (lsp-workspaces))))))

;;; emacs_mode_test.el ends here
