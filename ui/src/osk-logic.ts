// The on-screen keyboard without the page: which keys a field accepts, the layouts those keys
// fall into, and the text with its cursor as keys edit it. osk.ts draws the dialog.

export type Layout = "letters" | "symbols";

// A row is a list of characters typed as they are; the control keys (shift, backspace, the
// layout switch, the cursor, space, new line) are placed by the dialog around them.
const ROWS: Record<Layout, readonly string[]> = {
  letters: ["1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"],
  // What paths, IDs, numbers and environment lines need first.
  symbols: ["1234567890", "/\\.,-_~:;@", "#+=()[]{}&", "%$!?'\"*^|<>"],
};

// Which characters a field takes, one at a time.
export type Accepts = (ch: string) => boolean;

export interface FieldFacts {
  type: string; // the input's type ("text", "number", …), "textarea" for a text area
  keys?: string; // a character class the field declares it takes (data-keys), as in a pattern
  min?: string;
  step?: string;
}

// A number field takes digits, a minus sign when it may go below zero and a decimal point when
// its step is not whole; a field that names its characters takes those; any other takes all.
export function acceptsFor(f: FieldFacts): Accepts {
  if (f.type === "number") {
    const negative = !(f.min !== undefined && f.min !== "" && Number(f.min) >= 0);
    const step = f.step ?? "";
    const decimal = step === "any" || (step !== "" && !Number.isInteger(Number(step)));
    return (ch) => /^[0-9]$/.test(ch) || (negative && ch === "-") || (decimal && ch === ".");
  }
  if (f.keys) {
    let re: RegExp;
    try {
      re = new RegExp(`^[${f.keys}]$`, "u");
    } catch {
      return () => true;
    }
    return (ch) => re.test(ch);
  }
  return () => true;
}

export interface Board {
  rows: string[][]; // the accepted characters of each row, in lower case on the letters layout
  shift: boolean; // a shift key makes sense: some letter is taken in both cases
  space: boolean;
  newline: boolean;
  layouts: Layout[]; // the layouts that hold at least one accepted key, letters first
}

// The keys of one layout that the field takes; rows left empty are dropped.
export function board(layout: Layout, accepts: Accepts, multiline = false): Board {
  const rows = ROWS[layout]
    .map((r) => [...r].filter((c) => accepts(c) || accepts(c.toUpperCase())))
    .filter((r) => r.length > 0);
  const letters = [...ROWS.letters.slice(1).join("")];
  const shift = layout === "letters" && letters.some((c) => accepts(c) && accepts(c.toUpperCase()));
  const has = (l: Layout) => ROWS[l].some((r) => [...r].some((c) => accepts(c) || accepts(c.toUpperCase())));
  // The digits sit on both layouts: a layout of digits alone is not worth a switch.
  const beyondDigits = (l: Layout) => ROWS[l].slice(1).some((r) => [...r].some((c) => accepts(c) || accepts(c.toUpperCase())));
  const layouts = (["letters", "symbols"] as const).filter((l) => has(l) && (l === "letters" || beyondDigits(l) || !has("letters")));
  return { rows, shift, space: accepts(" "), newline: multiline, layouts: layouts.length ? [...layouts] : ["letters"] };
}

// The character a letter key types: upper case with shift on, or when only that case is taken.
export function keyChar(c: string, shifted: boolean, accepts: Accepts): string {
  const up = c.toUpperCase();
  if (up === c) return c;
  if (!accepts(c)) return up;
  if (!accepts(up)) return c;
  return shifted ? up : c;
}

// The text being edited and where the cursor stands in it (a count of code points before it).
export class Draft {
  private chars: string[];
  cursor: number;

  constructor(
    text: string,
    private readonly accepts: Accepts,
    private readonly max = -1,
  ) {
    this.chars = [...text];
    this.cursor = this.chars.length;
  }

  get text(): string {
    return this.chars.join("");
  }

  before(): string {
    return this.chars.slice(0, this.cursor).join("");
  }

  after(): string {
    return this.chars.slice(this.cursor).join("");
  }

  // False when the field would refuse it (a character it does not take, or the text is full).
  type(ch: string): boolean {
    if (ch !== "\n" && !this.accepts(ch)) return false;
    if (this.max >= 0 && this.chars.length >= this.max) return false;
    this.chars.splice(this.cursor, 0, ch);
    this.cursor++;
    return true;
  }

  backspace(): boolean {
    if (this.cursor === 0) return false;
    this.chars.splice(--this.cursor, 1);
    return true;
  }

  move(by: number): boolean {
    const to = Math.max(0, Math.min(this.chars.length, this.cursor + by));
    if (to === this.cursor) return false;
    this.cursor = to;
    return true;
  }
}
