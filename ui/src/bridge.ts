// The one place that knows how the page reaches the back end. In the native window a script
// message handler with reply carries calls (postMessage returns a promise of the answer) and the
// back end pushes events by evaluating script; in a browser (the --serve shell) calls are HTTP
// POSTs and events come as server-sent events. It sits below everything else of the page and
// imports nothing of it: the typed commands and events (api.ts) and the dialogs (dialog-calls.ts)
// are built on top of it.

import { CommandError, failureOf, readAnswer, rejectionText } from "./native-answer";

// `id` is the event's place in a numbered stream ("<job>.<seq>" for a job's output lines), which
// travels beside the payload: the stream's id field in a browser, the envelope of the window's
// event call.
type Listener = (payload: unknown, id?: string) => void;

interface NativeBridge {
  // The envelope (WebKitGTK) or its JSON text (WKWebView); see native-answer.ts.
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { launcher?: NativeBridge } };
    __launcher?: {
      event(name: string, payload: unknown, envelope?: { id?: string }): void;
    };
  }
}

const listeners = new Map<string, Set<Listener>>();

function native(): NativeBridge | undefined {
  if (typeof window === "undefined") return undefined;
  return window.webkit?.messageHandlers?.launcher;
}

function dispatch(name: string, payload: unknown, id?: string): void {
  for (const fn of listeners.get(name) ?? []) {
    try {
      fn(payload, id);
    } catch (e) {
      console.error(e);
    }
  }
}

const token = typeof location === "undefined" ? "" : (new URLSearchParams(location.search).get("token") ?? "");

// The address of one of the launcher's files (a picture by address) as this shell serves it: the
// browser shell asks for its token on every request of the launcher's own, the window's scheme
// needs nothing, and a data URL is left as it is.
export function fileAddress(url: string): string {
  if (!token || native() || !url.startsWith("/files/")) return url;
  return `${url}${url.includes("?") ? "&" : "?"}token=${encodeURIComponent(token)}`;
}

// A PNG picture given inline, as the launcher answers where it serves no files by address.
export const PNG_DATA_URL = /^data:image\/png;base64,[A-Za-z0-9+/]+={0,2}$/;

// Whether the page runs in the native window (which has its own dialogs) rather than a browser.
export function inWindow(): boolean {
  return !!native();
}

// Posts a message to the native window; resolves with the value of its answer or rejects with a
// CommandError.
export async function postNative(message: object): Promise<unknown> {
  let raw: unknown;
  try {
    raw = await native()!.postMessage(JSON.stringify(message));
  } catch (e) {
    throw new CommandError("failed", rejectionText(e));
  }
  const answer = readAnswer(raw);
  if (!answer.ok) throw failureOf(answer);
  return answer.value;
}

// Calls a back-end command by name; resolves with its value or rejects with a CommandError. Views
// use the typed `invoke` of api.ts, which checks the name and the argument shape.
export async function invokeRaw(command: string, args: object = {}): Promise<unknown> {
  if (native()) return await postNative({ kind: "invoke", command, args });
  let res: Response;
  try {
    res = await fetch(`/invoke/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Launcher-Token": token },
      body: JSON.stringify(args),
    });
  } catch (e) {
    throw new CommandError("failed", rejectionText(e));
  }
  let body: unknown;
  try {
    body = await res.json();
  } catch {
    throw new CommandError("failed", `HTTP ${res.status}`);
  }
  const answer = readAnswer(body);
  if (!answer.ok) throw failureOf(answer, `HTTP ${res.status}`);
  return answer.value;
}

// Subscribes to a back-end event by name, payload unchecked; returns the function that
// unsubscribes. Views use the typed `listen` of api.ts.
export function listenRaw(name: string, fn: Listener): () => void {
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  set.add(fn);
  return () => set!.delete(fn);
}

// Wiring for both transports.
if (typeof window !== "undefined")
  window.__launcher = {
    event(name, payload, envelope) {
      dispatch(name, payload, typeof envelope?.id === "string" ? envelope.id : undefined);
    },
  };

// A reader that falls behind a flood of output lines is sent "lines-missed" ({event, missed}) in
// place of the lines the launcher left out; listeners show it where the lines would have been.
//
// In a browser the event stream is read with fetch rather than EventSource: a job can print
// thousands of lines at once, and EventSource turns every one into a DOM event inside a single
// long task, while reading the stream ourselves parses a whole chunk in one go.
//
// Whatever happened while the stream was down was not heard: each new connection is announced
// (with its count, 1 for the first) so that the page reads the state again before it trusts the
// events that follow. The returned promise settles once the first connection is made or has
// failed, so the page can read its first state after it: nothing sent in between is lost.
const connectHooks: Array<(count: number) => void> = [];
// Connections of the event stream so far (read by the browser tests).
export const eventStats = { connections: 0 };
let firstSettled: (() => void) | null = null;

export function onEventsConnected(fn: (count: number) => void): void {
  connectHooks.push(fn);
}

export function connectEvents(): Promise<void> {
  if (native() || typeof fetch === "undefined") return Promise.resolve();
  const first = new Promise<void>((resolve) => {
    firstSettled = resolve;
    // A server that takes the request but never answers it must not hold the page up.
    setTimeout(resolve, 3000);
  });
  void readEvents();
  return first;
}

function settleFirst(): void {
  firstSettled?.();
  firstSettled = null;
}

function connected(): void {
  eventStats.connections++;
  settleFirst();
  for (const fn of connectHooks) {
    try {
      fn(eventStats.connections);
    } catch (e) {
      console.error(e);
    }
  }
}

function dispatchBlock(block: string): void {
  let name = "message";
  let id: string | undefined;
  const data: string[] = [];
  for (const line of block.split("\n")) {
    if (line.startsWith("event:")) name = line.slice(6).trim();
    else if (line.startsWith("id:")) id = line.slice(3).trim();
    else if (line.startsWith("data:")) data.push(line.slice(line.startsWith("data: ") ? 6 : 5));
  }
  if (!data.length) return;
  let payload: unknown;
  try {
    payload = JSON.parse(data.join("\n"));
  } catch {
    return;
  }
  dispatch(name, payload, id);
}

async function readEvents(): Promise<void> {
  for (;;) {
    try {
      const res = await fetch(`/events?token=${encodeURIComponent(token)}`, {
        headers: { Accept: "text/event-stream" },
      });
      // A wrong token or a foreign page will not get better by asking again.
      if (res.status === 401 || res.status === 403) {
        settleFirst();
        return;
      }
      if (res.ok && res.body) {
        const reader = res.body.getReader();
        connected();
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
    settleFirst();
    await new Promise((r) => setTimeout(r, 1000));
  }
}
