// The page's own dialogs, for the browser shell, which has no native ones: a question with two
// buttons and the file and folder chooser. Each is a modal <dialog> in the page's style and
// language that keeps the keyboard inside it, answers "cancelled" on Escape or a click outside,
// and is removed from the page as soon as it is answered. The window shell keeps its native
// dialogs (bridge.ts chooses).
import { invoke, optional } from "./api";
import { errorMessage } from "./errors";
import {
  baseName,
  type Filter,
  join,
  normalFilters,
  parentOf,
  sorted,
  typedPath,
  visible,
} from "./chooser-paths";
import { formatSize } from "./format";
import { arrowFocus, usable } from "./focus";
import { locale, t } from "./i18n";
import type { FolderListing } from "./types";

let serial = 0;

// The control that last had the focus outside any dialog: a button that starts a flow is often
// disabled (and so loses the focus) while the flow asks its question, and gets it back after.
let lastFocused: HTMLElement | null = null;
if (typeof document !== "undefined")
  document.addEventListener("focusin", (e) => {
    const target = e.target as HTMLElement;
    if (target instanceof HTMLElement && !target.closest("dialog.page-dialog")) lastFocused = target;
  });

export interface Modal<T> {
  dlg: HTMLDialogElement;
  body: HTMLElement;
  foot: HTMLElement;
  finish(value: T): void;
}

function node<K extends keyof HTMLElementTagNameMap>(tag: K, cls = "", text = ""): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text) e.textContent = text;
  return e;
}

function focusables(root: HTMLElement): HTMLElement[] {
  return [
    ...root.querySelectorAll<HTMLElement>("button, input, select, textarea, [tabindex]:not([tabindex='-1'])"),
  ].filter((e) => !(e as HTMLButtonElement).disabled && !e.hidden && e.getClientRects().length > 0);
}

// Opens a modal; `cancelled` is the answer of Escape and of a click outside. The promise settles
// once, when the dialog is gone from the page and the focus is back where it was. A modal opened
// while another is open stacks on it: the focus goes back into the one below when it closes.
export function openModal<T>(kind: string, title: string, cancelled: T, build: (m: Modal<T>) => void): Promise<T> {
  return new Promise<T>((resolve) => {
    const id = `page-dialog-${++serial}`;
    const dlg = node("dialog", "page-dialog");
    dlg.dataset.kind = kind;
    dlg.setAttribute("aria-labelledby", `${id}-title`);
    const frame = node("div", "dialog-frame");
    const head = node("h2", "dialog-title", title);
    head.id = `${id}-title`;
    const body = node("div", "dialog-body");
    const foot = node("div", "dialog-foot");
    frame.append(head, body, foot);
    dlg.append(frame);
    const active = document.activeElement as HTMLElement | null;
    const returnTo = active && active !== document.body ? active : lastFocused;
    let done = false;
    const finish = (value: T) => {
      if (done) return;
      done = true;
      if (dlg.open) dlg.close();
      dlg.remove();
      resolve(value);
      // The caller may re-enable the control that opened the dialog once it has the answer; the
      // focus goes back there after that, unless something else has taken it meanwhile.
      setTimeout(() => {
        const now = document.activeElement;
        if (!now || now === document.body) returnTo?.focus?.();
      });
    };
    // Escape: the dialog's own cancel event, answered here rather than by the browser's close.
    dlg.addEventListener("cancel", (e) => {
      e.preventDefault();
      finish(cancelled);
    });
    // A click on the backdrop lands on the dialog element itself, outside its frame.
    dlg.addEventListener("mousedown", (e) => {
      if (e.target === dlg) finish(cancelled);
    });
    // The keyboard stays inside: Tab from the last control goes to the first and back.
    dlg.addEventListener("keydown", (e) => {
      if (e.key !== "Tab") return;
      const list = focusables(dlg);
      if (!list.length) return;
      const first = list[0];
      const last = list[list.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    });
    build({ dlg, body, foot, finish });
    document.body.append(dlg);
    dlg.showModal();
    (dlg.querySelector<HTMLElement>("[data-autofocus]") ?? focusables(dlg)[0])?.focus();
  });
}

function button(text: string, answer: "ok" | "cancel", primary: boolean): HTMLButtonElement {
  const b = node("button", primary ? "btn primary" : "btn", text);
  b.type = "button";
  b.dataset.answer = answer;
  return b;
}

export interface QuestionOptions {
  title?: string;
  kind?: "info" | "warning";
  okLabel?: string;
  cancelLabel?: string;
}

// A question with two buttons; true when the OK (Yes) button was pressed. A warning puts the
// focus on the Cancel button, so that Enter alone never confirms something that stops work.
export function ask(message: string, options: QuestionOptions = {}): Promise<boolean> {
  return openModal("confirm", options.title ?? "", false, (m) => {
    m.dlg.classList.toggle("warning", options.kind === "warning");
    const p = node("p", "dialog-message", message);
    p.id = `${m.dlg.getAttribute("aria-labelledby")}-message`;
    m.dlg.setAttribute("aria-describedby", p.id);
    if (!options.title) m.dlg.setAttribute("aria-labelledby", p.id);
    m.body.append(p);
    const cancel = button(options.cancelLabel ?? t("dlg.no"), "cancel", false);
    const ok = button(options.okLabel ?? t("dlg.yes"), "ok", true);
    (options.kind === "warning" ? cancel : ok).dataset.autofocus = "";
    cancel.addEventListener("click", () => m.finish(false));
    ok.addEventListener("click", () => m.finish(true));
    m.foot.append(cancel, ok);
  });
}

// ---- The file and folder chooser ---------------------------------------------------------

export interface ChooserOptions {
  mode: "open" | "folder" | "save";
  title?: string;
  filters?: Filter[];
  defaultPath?: string; // open, folder: where to start (a folder, or a file whose folder is used)
  defaultName?: string; // save: the proposed file name
}

type Listing = FolderListing;

// The folder the last chooser ended in, where the next one starts when its caller names none.
let lastFolder: string | null = null;
let homeFolder: string | null = null;

async function listFolder(path: string | null): Promise<Listing> {
  const l = await invoke("list_folder", { path });
  if (path === null) homeFolder = l.path;
  return l;
}

// Whether a path that could not be listed is there as something other than a folder (a file to
// open or to replace). Asked of the file system rather than read from the listing's error.
async function isThereButNotAFolder(path: string): Promise<boolean> {
  const kinds = await optional("path_kinds", { paths: [path] });
  return kinds?.[0] === "file" || kinds?.[0] === "png" || kinds?.[0] === "other";
}

// The question before a save replaces an existing file; true for "Replace". It opens over the
// chooser, which stays open under it.
function askReplace(path: string): Promise<boolean> {
  return ask(t("dlg.replaceAsk", { name: baseName(path), folder: parentOf(path) }), {
    title: t("dlg.replaceTitle"),
    kind: "warning",
    okLabel: t("dlg.replace"),
    cancelLabel: t("dlg.keepChoosing"),
  });
}

// A path chosen by the user, or null when cancelled: the same answer as the native dialogs.
export function choosePath(options: ChooserOptions): Promise<string | null> {
  const filters = normalFilters(options.filters);
  const foldersOnly = options.mode === "folder";
  return openModal<string | null>(options.mode, options.title ?? "", null, (m) => {
    m.dlg.classList.add("chooser");
    let current: Listing | null = null;
    // What the user typed before the first folder arrived is kept.
    let starting = true;
    let typed = false;
    // Busy until the first folder is shown: assistive technology (and a test) waits for that.
    m.dlg.setAttribute("aria-busy", "true");
    let filter: Filter | null = filters[0] ?? null;

    const pathId = `${m.dlg.getAttribute("aria-labelledby")}-path`;
    const pathRow = node("div", "chooser-path");
    const label = node("label", "", t("dlg.path"));
    label.htmlFor = pathId;
    const input = node("input");
    input.type = "text";
    input.id = pathId;
    input.spellcheck = false;
    input.autocomplete = "off";
    input.placeholder = t("dlg.pathHint");
    input.dataset.autofocus = "";
    const up = node("button", "btn", t("dlg.up"));
    up.type = "button";
    up.title = t("dlg.upHint");
    pathRow.append(label, input, up);

    const where = node("p", "chooser-where mono");
    where.setAttribute("aria-live", "polite");
    const list = node("ul", "chooser-list");
    list.setAttribute("aria-label", t("dlg.entries"));
    const note = node("p", "msg chooser-msg");
    note.setAttribute("role", "status");
    m.body.append(pathRow, where, list, note);

    if (filters.length) {
      const select = node("select", "chooser-filter");
      select.setAttribute("aria-label", t("dlg.filter"));
      filters.forEach((f, i) => select.append(new Option(`${f.name} (${f.extensions.map((x) => `.${x}`).join(", ")})`, String(i))));
      select.append(new Option(t("dlg.allFiles"), "all"));
      select.addEventListener("change", () => {
        filter = select.value === "all" ? null : filters[Number(select.value)];
        draw();
      });
      m.foot.append(select);
    }
    const spacer = node("span", "dialog-spacer");
    const cancel = button(t("dlg.cancel"), "cancel", false);
    const ok = button(t(options.mode === "save" ? "dlg.save" : options.mode === "folder" ? "dlg.choose" : "dlg.open"), "ok", true);
    m.foot.append(spacer, cancel, ok);

    const say = (text: string, error = false) => {
      note.textContent = text;
      note.classList.toggle("msg-error", error);
    };

    function draw(): void {
      list.replaceChildren();
      if (!current) return;
      where.textContent = current.path;
      up.disabled = current.parent === null;
      const shown = sorted(current.entries.filter((e) => visible(e, filter, foldersOnly)), locale());
      for (const entry of shown) {
        const li = node("li");
        const b = node("button", `entry entry-${entry.kind}`);
        b.type = "button";
        const name = node("span", "entry-name", entry.name);
        const info = node("span", "entry-info");
        if (entry.kind === "folder") info.textContent = t("dlg.folder");
        else if (entry.kind === "file") info.textContent = formatSize(entry.size);
        else info.textContent = t(entry.kind === "special" ? "dlg.special" : "dlg.broken");
        if (!entry.exact) info.textContent = t("dlg.badName");
        b.append(name, info);
        const usable = entry.exact && (entry.kind === "folder" || entry.kind === "file");
        if (!usable) {
          b.disabled = true;
          b.title = info.textContent;
        }
        const full = join(current.path, entry.name);
        b.addEventListener("click", () => {
          if (entry.kind === "folder") void go(full);
          else input.value = full;
        });
        if (entry.kind === "file") b.addEventListener("dblclick", () => void accept());
        li.append(b);
        list.append(li);
      }
      if (!shown.length) list.append(node("li", "chooser-empty hint", t("dlg.empty")));
      if (current.truncated) say(t("dlg.truncated"));
    }

    // Shows a folder; false (with the reason shown) when it cannot be listed.
    async function go(path: string | null, keepInput = false): Promise<boolean> {
      try {
        current = await listFolder(path);
      } catch (e) {
        say(errorMessage(e), true);
        return false;
      }
      lastFolder = current.path;
      say("");
      if (!keepInput && !(starting && typed)) {
        const name = options.mode === "save" ? baseName(input.value) || options.defaultName || "" : "";
        input.value = options.mode === "folder" ? current.path : name ? join(current.path, name) : "";
      }
      draw();
      return true;
    }

    // OK, Enter in the path field, a double click on a file: a folder opens (or, in a folder
    // chooser, is the answer); a file is the answer.
    async function accept(): Promise<void> {
      const text = input.value.trim() || (options.mode === "folder" && current ? current.path : "");
      const path = typedPath(text, homeFolder);
      if (!path) {
        say(t("dlg.notAbsolute"), true);
        return;
      }
      ok.disabled = true;
      try {
        try {
          const l = await listFolder(path);
          if (options.mode === "folder") {
            lastFolder = l.path;
            m.finish(l.path);
            return;
          }
          current = l;
          lastFolder = l.path;
          say("");
          input.value = options.mode === "save" && options.defaultName ? join(l.path, options.defaultName) : "";
          draw();
          return;
        } catch (e) {
          if (options.mode !== "folder" && (await isThereButNotAFolder(path))) {
            // Saving over a file is asked first, as the native save dialogs do; "no" (or
            // Escape) leaves the chooser open on the same path to pick another name.
            if (options.mode === "save" && !(await askReplace(path))) {
              // Back to the path, to change it. Later than the question's own focus return: a
              // click outside it ends its mousedown by leaving the focus on the page's body.
              setTimeout(() => input.focus());
              return;
            }
            lastFolder = parentOf(path);
            m.finish(path);
            return;
          }
          if (options.mode !== "save") {
            say(errorMessage(e), true);
            return;
          }
        }
        // A new file to save: its folder must exist.
        try {
          await listFolder(parentOf(path));
        } catch (e) {
          say(errorMessage(e), true);
          return;
        }
        lastFolder = parentOf(path);
        m.finish(path);
      } finally {
        ok.disabled = false;
      }
    }

    up.addEventListener("click", () => current?.parent && void go(current.parent));
    cancel.addEventListener("click", () => m.finish(null));
    ok.addEventListener("click", () => void accept());
    input.addEventListener("input", () => (typed = true));
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        void accept();
      } else if (e.key === "ArrowDown" && !e.altKey && !e.shiftKey) {
        // Down from the path goes into the list, as in the system's choosers.
        const first = [...list.querySelectorAll<HTMLElement>("button.entry")].find((b) => usable(b));
        if (first) {
          e.preventDefault();
          first.focus();
        }
      }
    });
    // The arrow keys, Home and End move along the entries.
    list.addEventListener("keydown", (e) => void arrowFocus(e, [...list.querySelectorAll<HTMLElement>("button.entry")]));

    // Where to start: the caller's path (its folder when it names a file), else the last folder
    // a chooser ended in, else the home folder.
    void (async () => {
      const start = options.defaultPath?.trim();
      if (start && start.startsWith("/")) {
        if (await go(start)) return void (starting = false);
        if (await go(parentOf(start), true)) {
          if (options.mode !== "folder" && !typed) input.value = start;
          return void (starting = false);
        }
      }
      if (options.mode === "save" && options.defaultName && !typed) input.value = options.defaultName;
      if (!(lastFolder && (await go(lastFolder)))) await go(null);
    })().finally(() => {
      starting = false;
      m.dlg.removeAttribute("aria-busy");
    });
  });
}
