// What the back end hands back for a call, and the error a failed call rejects with. The WebKitGTK
// window resolves a posted message with the answer envelope itself; the macOS window resolves with
// the envelope as one JSON text (the reply block takes a single Objective-C value); the browser
// shell answers the HTTP request with the same envelope. A failed delivery rejects with a plain
// string in the one window and with an Error whose message is the text in the other.

export interface Envelope {
  ok: boolean;
  value?: unknown;
  error?: string;
  code?: string;
  details?: Record<string, string>;
}

// A failed command: the code says what went wrong (the page words it in the player's language
// from the details), the text is the back end's own English sentence. Failures that never reached
// the back end, or whose answer could not be read, have the code "failed".
export class CommandError extends Error {
  readonly code: string;
  readonly text: string;
  readonly details: Record<string, string>;
  constructor(code: string, text: string, details: Record<string, string> = {}) {
    super(text);
    this.name = "CommandError";
    this.code = code;
    this.text = text;
    this.details = details;
  }
}

// The envelope of a resolved answer; a malformed one reads as a failure with a message.
export function readAnswer(raw: unknown): Envelope {
  let answer = raw;
  if (typeof answer === "string") {
    try {
      answer = JSON.parse(answer);
    } catch {
      return { ok: false, error: "unreadable answer from the launcher" };
    }
  }
  if (!answer || typeof answer !== "object" || typeof (answer as Envelope).ok !== "boolean")
    return { ok: false, error: "no answer from the launcher" };
  return answer as Envelope;
}

// The error of a failed envelope. Details that are not text are left out rather than shown half.
export function failureOf(answer: Envelope, fallback = "no answer from the launcher"): CommandError {
  const text = typeof answer.error === "string" ? answer.error : fallback;
  const code = typeof answer.code === "string" && answer.code !== "" ? answer.code : "failed";
  const details: Record<string, string> = {};
  const given = answer.details;
  if (given && typeof given === "object" && !Array.isArray(given))
    for (const [name, value] of Object.entries(given)) if (typeof value === "string") details[name] = value;
  return new CommandError(code, text, details);
}

// The text of a rejected post, whichever window rejected it.
export function rejectionText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return "no answer from the launcher";
}
