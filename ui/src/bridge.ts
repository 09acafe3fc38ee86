// The one place that knows how the page reaches the back end. In the native window a script
// message handler with reply carries calls (postMessage returns a promise of the answer) and the
// back end pushes events by evaluating script; in a browser (the --serve shell) calls are HTTP
// POSTs and events come as server-sent events.

type Listener = (payload: unknown) => void;

interface NativeBridge {
  postMessage(message: string): Promise<Envelope>;
}

interface Envelope {
  ok: boolean;
  value?: unknown;
  error?: string;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { launcher?: NativeBridge } };
    __launcher?: {
      event(name: string, payload: unknown): void;
    };
  }
}

const listeners = new Map<string, Set<Listener>>();

function native(): NativeBridge | undefined {
  return window.webkit?.messageHandlers?.launcher;
}

export function transport(): "window" | "browser" {
  return native() ? "window" : "browser";
}

function dispatch(name: string, payload: unknown): void {
  for (const fn of listeners.get(name) ?? []) {
    try {
      fn(payload);
    } catch (e) {
      console.error(e);
    }
  }
}

const token = new URLSearchParams(location.search).get("token") ?? "";

async function postNative(message: object): Promise<unknown> {
  const answer = await native()!.postMessage(JSON.stringify(message));
  if (!answer || !answer.ok) throw answer?.error ?? "no answer from the launcher";
  return answer.value;
}

// Calls a back-end command; resolves with its value or rejects with its error text.
export async function invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
  if (native()) return (await postNative({ kind: "invoke", command, args })) as T;
  const res = await fetch(`/invoke/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Launcher-Token": token },
    body: JSON.stringify(args),
  });
  let body: { ok: boolean; value?: unknown; error?: string };
  try {
    body = await res.json();
  } catch {
    throw `HTTP ${res.status}`;
  }
  if (!body.ok) throw body.error ?? `HTTP ${res.status}`;
  return body.value as T;
}

// Subscribes to a back-end event; returns the function that unsubscribes.
export function listen(name: string, fn: Listener): () => void {
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  set.add(fn);
  return () => set!.delete(fn);
}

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

// A Yes/No (or OK/Cancel) question: the native dialog in the window, the page's own in a browser.
export async function confirm(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  if (native()) return (await postNative({ kind: "dialog", op: "confirm", message, ...options })) === true;
  return pageDialog(message, options, false).then((v) => v !== null);
}

export interface PickOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  directory?: boolean;
}

// A path chosen in an open dialog, or null when cancelled.
export async function pickPath(options: PickOptions = {}): Promise<string | null> {
  if (native()) return (await postNative({ kind: "dialog", op: "open", ...options })) as string | null;
  return pageDialog(options.title ?? "", { title: options.title }, true, options.defaultPath);
}

export interface SaveOptions {
  title?: string;
  defaultName?: string;
  filters?: DialogFilter[];
}

// A path chosen in a save dialog, or null when cancelled.
export async function pickSavePath(options: SaveOptions = {}): Promise<string | null> {
  if (native()) return (await postNative({ kind: "dialog", op: "save", ...options })) as string | null;
  return pageDialog(options.title ?? "", { title: options.title }, true, options.defaultName);
}

// The page's own modal for browsers, which have no native dialogs to offer: a question with two
// buttons, and for path dialogs a text field.
function pageDialog(
  message: string,
  options: ConfirmOptions,
  withPath: boolean,
  initial?: string,
): Promise<string | null> {
  return new Promise((resolve) => {
    const dlg = document.createElement("dialog");
    dlg.className = "page-dialog";
    const h = document.createElement("h2");
    h.textContent = options.title ?? "";
    const p = document.createElement("p");
    p.textContent = message;
    const input = document.createElement("input");
    input.type = "text";
    input.value = initial ?? "";
    const ok = document.createElement("button");
    ok.textContent = options.okLabel ?? (withPath ? "OK" : "Yes");
    const cancel = document.createElement("button");
    cancel.textContent = options.cancelLabel ?? (withPath ? "Cancel" : "No");
    const done = (v: string | null) => {
      dlg.close();
      dlg.remove();
      resolve(v);
    };
    ok.onclick = () => done(withPath ? input.value.trim() || null : "yes");
    cancel.onclick = () => done(null);
    dlg.append(h, p);
    if (withPath) dlg.append(input);
    dlg.append(ok, cancel);
    document.body.append(dlg);
    dlg.showModal();
  });
}

// Wiring for both transports.
window.__launcher = {
  event(name, payload) {
    dispatch(name, payload);
  },
};

// A reader that falls behind a flood of output lines is sent "lines-missed" ({event, missed}) in
// place of the lines the launcher left out; listeners show it where the lines would have been.
//
// In a browser the event stream is read with fetch rather than EventSource: a job can print
// thousands of lines at once, and EventSource turns every one into a DOM event inside a single
// long task, while reading the stream ourselves parses a whole chunk in one go.
export function connectEvents(): void {
  if (native() || typeof fetch === "undefined") return;
  void readEvents();
}

function dispatchBlock(block: string): void {
  let name = "message";
  const data: string[] = [];
  for (const line of block.split("\n")) {
    if (line.startsWith("event:")) name = line.slice(6).trim();
    else if (line.startsWith("data:")) data.push(line.slice(line.startsWith("data: ") ? 6 : 5));
  }
  if (!data.length) return;
  let payload: unknown;
  try {
    payload = JSON.parse(data.join("\n"));
  } catch {
    return;
  }
  dispatch(name, payload);
}

async function readEvents(): Promise<void> {
  for (;;) {
    try {
      const res = await fetch(`/events?token=${encodeURIComponent(token)}`, {
        headers: { Accept: "text/event-stream" },
      });
      // A wrong token or a foreign page will not get better by asking again.
      if (res.status === 401 || res.status === 403) return;
      if (res.ok && res.body) {
        const reader = res.body.getReader();
        const decoder = new TextDecoder();
        let pending = "";
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          pending = (pending + decoder.decode(value, { stream: true })).replace(/\r\n/g, "\n");
          const blocks = pending.split("\n\n");
          pending = blocks.pop() ?? "";
          for (const block of blocks) dispatchBlock(block);
        }
      }
    } catch {
      // the launcher went away or the connection broke: try again shortly
    }
    await new Promise((r) => setTimeout(r, 1000));
  }
}
