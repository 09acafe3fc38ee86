// The on-screen keyboard: a dialog of keys for a text field the pad activated, so a player on the
// couch can type a path, an online ID or a number. It starts from the field's text with the
// cursor at its end; the D-pad moves through the keys and A types one; □ / X deletes, △ / Y types
// a space, L1 and R1 move the cursor, Start is Done, B (or Escape) cancels. A field that takes only
// some characters (data-keys, a number) shows only those keys. Done puts the text in the field as
// typing would (input, then change), so the field's own handlers save it; Cancel leaves it as it
// was. It opens over any dialog already open and gives the focus back to the field.
import { openModal } from "./dialogs";
import { t } from "./i18n";
import { acceptsFor, board, Draft, keyChar, type Layout } from "./osk-logic";

export type TextField = HTMLInputElement | HTMLTextAreaElement;

const TEXT_TYPES = new Set(["text", "search", "url", "email", "number", "tel", ""]);

// Whether the pad's A opens the keyboard on this control.
export function isTextField(e: Element | null): e is TextField {
  if (e instanceof HTMLTextAreaElement) return !e.readOnly && !e.disabled;
  return e instanceof HTMLInputElement && TEXT_TYPES.has(e.type) && !e.readOnly && !e.disabled;
}

// The field's name as its label gives it, for the dialog's title.
function fieldName(f: TextField): string {
  const by = f.getAttribute("aria-labelledby");
  const named = by
    ? by.split(/\s+/).map((id) => document.getElementById(id)?.textContent?.trim() ?? "").join(" ").trim()
    : "";
  const label = f.labels?.[0];
  // A label that wraps the field holds the field's text too: its first text is the name.
  const own = label ? (label.querySelector("span")?.textContent ?? label.textContent ?? "").trim() : "";
  return named || own || f.getAttribute("aria-label") || f.placeholder || "";
}

let open = false;

export function keyboardOpen(): boolean {
  return open;
}

function key(text: string, name: string | null, action: string, wide = ""): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = `osk-key${wide ? ` ${wide}` : ""}`;
  b.textContent = text;
  b.dataset.key = action;
  if (name) b.setAttribute("aria-label", name);
  return b;
}

// Opens the keyboard on `field`; true when its text was changed by Done.
export function openKeyboard(field: TextField): Promise<boolean> {
  const accepts = acceptsFor({
    type: field instanceof HTMLTextAreaElement ? "textarea" : field.type,
    keys: field.dataset.keys,
    min: field.getAttribute("min") ?? undefined,
    step: field.getAttribute("step") ?? undefined,
  });
  const multiline = field instanceof HTMLTextAreaElement;
  const draft = new Draft(field.value, (c) => accepts(c), field.maxLength >= 0 ? field.maxLength : -1);
  const before = field.value;
  const name = fieldName(field);
  open = true;
  const answer = openModal<boolean>("keyboard", name ? t("osk.titleFor", { field: name }) : t("osk.title"), false, (m) => {
    m.dlg.classList.add("osk");
    let layout: Layout = "letters";
    let shifted = false;

    const textId = `${m.dlg.getAttribute("aria-labelledby")}-text`;
    const shown = document.createElement("p");
    shown.className = "osk-text mono";
    shown.id = textId;
    shown.setAttribute("aria-live", "polite");
    shown.setAttribute("aria-atomic", "true");
    m.dlg.setAttribute("aria-describedby", textId);
    const keys = document.createElement("div");
    keys.className = "osk-keys";
    keys.setAttribute("role", "group");
    keys.setAttribute("aria-label", t("osk.keys"));
    m.body.append(shown, keys);

    const cancel = document.createElement("button");
    cancel.type = "button";
    cancel.className = "btn";
    cancel.textContent = t("dlg.cancel");
    cancel.dataset.answer = "cancel";
    const done = document.createElement("button");
    done.type = "button";
    done.className = "btn primary";
    done.textContent = t("osk.done");
    done.dataset.answer = "ok";
    done.dataset.key = "done";
    m.foot.append(cancel, done);

    function drawText(): void {
      const caret = document.createElement("span");
      caret.className = "osk-caret";
      caret.setAttribute("aria-hidden", "true");
      shown.replaceChildren(draft.before(), caret, draft.after());
      // An empty text says so, in the dim type of a placeholder.
      if (!draft.text) shown.append(Object.assign(document.createElement("span"), { className: "osk-empty", textContent: t("osk.empty") }));
    }

    function drawKeys(): void {
      const b = board(layout, accepts, multiline);
      const rows = b.rows.map((chars) => {
        const row = document.createElement("div");
        row.className = "osk-row";
        for (const c of chars) {
          const typed = layout === "letters" ? keyChar(c, shifted, accepts) : c;
          row.append(key(typed, typed === " " ? t("osk.space") : null, `char:${typed}`));
        }
        return row;
      });
      // Shift before the last letter row, backspace after it; the controls on a row of their own.
      const last = rows[rows.length - 1] ?? document.createElement("div");
      if (!rows.length) {
        last.className = "osk-row";
        rows.push(last);
      }
      if (b.shift) {
        const s = key("⇧", t("osk.shift"), "shift", "wide");
        s.setAttribute("aria-pressed", String(shifted));
        last.prepend(s);
      }
      last.append(key("⌫", t("osk.backspace"), "backspace", "wide"));
      const controls = document.createElement("div");
      controls.className = "osk-row";
      if (b.layouts.length > 1) {
        const next = layout === "letters" ? "symbols" : "letters";
        controls.append(key(next === "symbols" ? "#+=" : "abc", t(next === "symbols" ? "osk.symbols" : "osk.letters"), "layout", "wide"));
      }
      controls.append(key("◀", t("osk.left"), "left"));
      if (b.space) controls.append(key(t("osk.space"), null, "char: ", "space"));
      controls.append(key("▶", t("osk.right"), "right"));
      if (b.newline) controls.append(key("⏎", t("osk.newline"), "char:\n", "wide"));
      keys.replaceChildren(...rows, controls);
    }

    // Keeps the focus on the key of the same action when the keys are drawn anew, else on the key
    // in the same place (a letter that changed case).
    function redrawKeys(): void {
      const all = () => [...keys.querySelectorAll<HTMLElement>(".osk-key")];
      const active = document.activeElement as HTMLElement | null;
      const place = active ? all().indexOf(active) : -1;
      drawKeys();
      if (place < 0) return;
      const now = all();
      (now.find((k) => k.dataset.key === active!.dataset.key) ?? now[Math.min(place, now.length - 1)])?.focus();
    }

    function press(action: string): void {
      if (action.startsWith("char:")) {
        if (draft.type(action.slice(5)) && shifted && layout === "letters") {
          // Shift is for one letter, as on a phone.
          shifted = false;
          redrawKeys();
        }
      } else if (action === "backspace") draft.backspace();
      else if (action === "left") draft.move(-1);
      else if (action === "right") draft.move(1);
      else if (action === "shift") {
        shifted = !shifted;
        redrawKeys();
      } else if (action === "layout") {
        layout = layout === "letters" ? "symbols" : "letters";
        redrawKeys();
      }
      drawText();
    }

    keys.addEventListener("click", (e) => {
      const k = (e.target as HTMLElement).closest<HTMLElement>(".osk-key");
      if (k?.dataset.key) press(k.dataset.key);
    });
    // The pad's other buttons, passed on by the page's pad navigation.
    m.dlg.addEventListener("padbutton", (e) => {
      const button = (e as CustomEvent<string>).detail;
      const action = { x: "backspace", y: "char: ", l1: "left", r1: "right" }[button];
      if (button === "start") m.finish(true);
      else if (action && (action !== "char: " || accepts(" "))) press(action);
      else return;
      e.preventDefault();
    });
    cancel.addEventListener("click", () => m.finish(false));
    done.addEventListener("click", () => m.finish(true));

    drawText();
    drawKeys();
    keys.querySelector<HTMLElement>(".osk-key")!.dataset.autofocus = "";
  });
  return answer.then((ok) => {
    open = false;
    if (!ok || draft.text === before) return false;
    field.value = draft.text;
    field.dispatchEvent(new Event("input", { bubbles: true }));
    field.dispatchEvent(new Event("change", { bubbles: true }));
    return true;
  });
}
