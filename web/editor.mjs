// The parts of CodeMirror the playground's editor uses, bundled by web/build
// into one script that defines them as CM.
export { Annotation, EditorState, RangeSetBuilder, StateEffect } from "@codemirror/state";
export { Decoration, EditorView, ViewPlugin, drawSelection, highlightSpecialChars, keymap, lineNumbers } from "@codemirror/view";
export { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
export { search, searchKeymap } from "@codemirror/search";
