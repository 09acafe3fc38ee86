// The chooser's pure rules: which entries a filter shows and in what order, and how paths are
// joined, split and read from what the user typed. No DOM here, so the rules are unit-tested.

export type EntryKind = "folder" | "file" | "special" | "broken";

export interface FolderEntry {
  name: string;
  kind: EntryKind;
  link: boolean;
  exact: boolean;
  size: number;
}

export interface Filter {
  name: string;
  extensions: string[];
}

// Folders are always listed (they lead somewhere); files only when no filter applies or the
// name ends in one of the filter's extensions (any letter case); in a folder chooser files are
// left out. Special files and broken links are listed, for the user to see why nothing opens.
// Names starting with a dot are hidden, as the system dialogs do.
export function visible(entry: FolderEntry, filter: Filter | null, foldersOnly: boolean): boolean {
  if (entry.name.startsWith(".")) return false;
  if (entry.kind === "folder") return true;
  if (foldersOnly) return false;
  if (entry.kind !== "file" || !filter || filter.extensions.length === 0) return true;
  const lower = entry.name.toLowerCase();
  return filter.extensions.some((ext) => lower.endsWith(`.${ext.toLowerCase()}`));
}

// Folders first, then by name without regard to letter case, in the page's language.
export function sorted(entries: FolderEntry[], locale = "en"): FolderEntry[] {
  const rank = (e: FolderEntry) => (e.kind === "folder" ? 0 : 1);
  return [...entries].sort(
    (a, b) => rank(a) - rank(b) || a.name.localeCompare(b.name, locale, { sensitivity: "base" }) || (a.name < b.name ? -1 : 1),
  );
}

// The filters a caller passed with duplicates of letter case folded ("iso" and "ISO" are one).
export function normalFilters(filters: Filter[] | undefined): Filter[] {
  return (filters ?? []).map((f) => ({
    name: f.name,
    extensions: [...new Set(f.extensions.map((e) => e.toLowerCase()))],
  }));
}

export function join(dir: string, name: string): string {
  return dir.endsWith("/") ? dir + name : `${dir}/${name}`;
}

// The folder holding a path ("/" for "/" and for entries of the root).
export function parentOf(path: string): string {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  const at = trimmed.lastIndexOf("/");
  return at <= 0 ? "/" : trimmed.slice(0, at);
}

export function baseName(path: string): string {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

// What the user typed or pasted, as an absolute path: blanks and surrounding quotes (a path
// copied from a terminal) removed, a leading "~" read as the home folder when it is known.
// Nothing when the result is not absolute.
export function typedPath(text: string, home: string | null): string | null {
  let p = text.trim();
  if (p.length >= 2 && (p[0] === "'" || p[0] === '"') && p.endsWith(p[0])) p = p.slice(1, -1);
  if (home && (p === "~" || p.startsWith("~/"))) p = home + p.slice(1);
  return p.startsWith("/") ? p : null;
}
