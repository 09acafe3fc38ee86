// The questions and choosers flows ask: the native dialogs in the window, the page's own (dialogs.ts)
// in a browser, which has none.
import { inWindow, postNative } from "./bridge";
import { ask, choosePath } from "./dialogs";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface ConfirmOptions {
  title?: string;
  kind?: "info" | "warning";
  okLabel?: string;
  cancelLabel?: string;
}

// A Yes/No (or OK/Cancel) question.
export async function confirm(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  if (inWindow()) {
    // The message's own "kind" says it is a dialog; the question's kind travels as "style".
    const { kind: style, ...rest } = options;
    return (await postNative({ ...rest, style, kind: "dialog", op: "confirm", message })) === true;
  }
  return ask(message, options);
}

export interface PickOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  directory?: boolean;
}

// A path chosen in an open dialog, or null when cancelled. In a browser the page's own chooser
// lists the folders through the back end.
export async function pickPath(options: PickOptions = {}): Promise<string | null> {
  if (inWindow()) return (await postNative({ ...options, kind: "dialog", op: "open" })) as string | null;
  return choosePath({ ...options, mode: options.directory ? "folder" : "open" });
}

export interface SaveOptions {
  title?: string;
  defaultName?: string;
  filters?: DialogFilter[];
}

// A path chosen in a save dialog, or null when cancelled.
export async function pickSavePath(options: SaveOptions = {}): Promise<string | null> {
  if (inWindow()) return (await postNative({ ...options, kind: "dialog", op: "save" })) as string | null;
  return choosePath({ ...options, mode: "save" });
}
