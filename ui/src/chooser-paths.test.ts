import { describe, expect, it } from "vitest";
import { baseName, type FolderEntry, join, normalFilters, parentOf, sorted, typedPath, visible } from "./chooser-paths";

const e = (name: string, kind: FolderEntry["kind"] = "file"): FolderEntry => ({ name, kind, link: false, exact: true, size: 0 });
const discs = normalFilters([{ name: "Disc image", extensions: ["iso", "ISO", "dmg", "cdr"] }])[0];

describe("the chooser's filter", () => {
  it.each([
    [e("Torvane2.iso"), discs, false, true],
    [e("TORVANE2.ISO"), discs, false, true],
    [e("disc.Dmg"), discs, false, true],
    [e("notes.txt"), discs, false, false],
    [e("iso"), discs, false, false],
    [e("archive.iso.zip"), discs, false, false],
    [e("saves", "folder"), discs, false, true],
    [e("saves", "folder"), null, true, true],
    [e("Torvane2.iso"), null, true, false],
    [e("pipe", "special"), discs, false, true],
    [e("pipe", "special"), null, true, false],
    [e("dangling", "broken"), discs, false, true],
    [e(".hidden.iso"), discs, false, false],
    [e(".config", "folder"), null, false, false],
    [e("anything"), null, false, true],
  ])("%o with %o, folders only %s: %s", (entry, filter, foldersOnly, shown) => {
    expect(visible(entry, filter, foldersOnly)).toBe(shown);
  });

  it("folds extensions that differ only in letter case", () => {
    expect(discs.extensions).toEqual(["iso", "dmg", "cdr"]);
  });
});

describe("the chooser's paths", () => {
  it("lists folders first, names without regard to case", () => {
    const names = sorted([e("b.iso"), e("Zeta", "folder"), e("A.iso"), e("alpha", "folder"), e("a.iso")]).map((x) => x.name);
    expect(names).toEqual(["alpha", "Zeta", "A.iso", "a.iso", "b.iso"]);
  });

  it.each([
    ["/", "x", "/x"],
    ["/Users/ana", "disc.iso", "/Users/ana/disc.iso"],
    ["/Users/ana/", "disc.iso", "/Users/ana/disc.iso"],
  ])("join(%s, %s) = %s", (dir, name, out) => expect(join(dir, name)).toBe(out));

  it.each([
    ["/", "/", ""],
    ["/Volumes", "/", "Volumes"],
    ["/Users/ana/disc.iso", "/Users/ana", "disc.iso"],
    ["/Users/ana/", "/Users", "ana"],
  ])("%s is %s and %s", (path, parent, base) => {
    expect(parentOf(path)).toBe(parent);
    expect(baseName(path)).toBe(base);
  });

  it.each([
    ["  /Users/ana/disc.iso \n", "/Users/ana/disc.iso"],
    ["'/Volumes/My Disc/x.iso'", "/Volumes/My Disc/x.iso"],
    ['"/a b"', "/a b"],
    ["~/Downloads", "/home/ana/Downloads"],
    ["~", "/home/ana"],
    ["Downloads/x.iso", null],
    ["", null],
    ["~other/x", null],
  ])("typed %j reads as %j", (text, out) => expect(typedPath(text, "/home/ana")).toBe(out));

  it("leaves ~ alone when the home folder is not known", () => {
    expect(typedPath("~/x", null)).toBe(null);
  });
});
