// A failed command as the player reads it. An English page shows the back end's own text as it
// stands; a Portuguese one words the error by its code, filled from the error's details (the
// English table's text of every code is the back end's text). A few refusals are short words
// rather than sentences ("no-disc", "game-running", ...): the page words those itself in either
// language. `failed` (nothing more specific) and a code this page does not know show the back
// end's own text in both.
import { ERROR_CODES, type ErrorCode, invoke } from "./api";
import { t } from "./i18n";
import { CommandError } from "./native-answer";

// A message part (see frame.ts): a text key with its values, or text shown as it is. `detail` is
// an outside tool's own line, shown smaller under the player's words.
export type ErrorPart = { key: string; values: Record<string, string>; detail?: string } | string;

// Codes whose text says what happened and what to do in the player's words; the tool's line
// (hdiutil's, curl's) is kept as the detail under it rather than inside the sentence.
const DETAIL_BELOW: ReadonlySet<string> = new Set(["mount-failed", "image-unreadable"]);

const KNOWN: ReadonlySet<string> = new Set(ERROR_CODES);

// The refusals that are a short word instead of a sentence; each has its text err.word.<word>.
const WORDS: ReadonlySet<string> = new Set([
  "no-disc",
  "game-running",
  "online-id",
  "online-build",
  "online-update",
  "online-install",
  "clt",
  "rpcs3",
  "steam-running",
]);

export function isErrorCode(code: string): code is ErrorCode {
  return KNOWN.has(code);
}

// Whatever was thrown, as a command error: anything that is not one (a script error, a plain
// text) has the code "failed" and its own text.
export function asCommandError(e: unknown): CommandError {
  if (e instanceof CommandError) return e;
  if (e instanceof Error) return new CommandError("failed", e.message);
  if (typeof e === "string") return new CommandError("failed", e);
  return new CommandError("failed", String(e));
}

// The code of a caught error ("failed" when it is not a command error).
export function errorCode(e: unknown): string {
  return asCommandError(e).code;
}

// The message part of an error; `unknown` hears of a code outside the list.
export function describeError(e: unknown, unknown: (code: string, text: string) => void = () => {}): ErrorPart {
  const err = asCommandError(e);
  if (WORDS.has(err.text)) return { key: `err.word.${err.text}`, values: { ...err.details, text: err.text } };
  if (err.code === "failed") return err.text;
  if (!isErrorCode(err.code)) {
    unknown(err.code, err.text);
    return err.text;
  }
  const part: ErrorPart = { key: `err.${err.code}`, values: { ...err.details, text: err.text } };
  const detail = err.details.detail;
  if (DETAIL_BELOW.has(err.code) && detail) part.detail = detail;
  return part;
}

const logged = new Set<string>();

// Logs a code this page does not know, once per code.
function logUnknown(code: string, text: string): void {
  if (logged.has(code)) return;
  logged.add(code);
  invoke("frontend_log", { message: `unknown error code ${JSON.stringify(code)}: ${text}` }).catch(() => {});
}

// The message part of a caught error, translated when it is drawn.
export function errorPart(e: unknown): ErrorPart {
  return describeError(e, logUnknown);
}

// The text of a caught error in the language of the moment, for a place that is drawn once (a
// dialog that closes before the language can change).
export function errorMessage(e: unknown): string {
  const part = errorPart(e);
  return typeof part === "string" ? part : t(part.key, part.values);
}
