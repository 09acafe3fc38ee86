// What the native windows hand back for a posted message. The WebKitGTK window resolves with the
// answer envelope itself; the macOS window resolves with the envelope as one JSON text (the reply
// block takes a single Objective-C value). A failed delivery rejects with a plain string in the
// one and with an Error whose message is the text in the other.

export interface Envelope {
  ok: boolean;
  value?: unknown;
  error?: string;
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

// The text of a rejected post, whichever window rejected it.
export function rejectionText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return "no answer from the launcher";
}
