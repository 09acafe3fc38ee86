// The page's modules import each other in layers: the transport (bridge.ts) below the typed
// commands, those below the dialogs and the views. A circle would let a module run before one it
// needs has finished loading.
import { build } from "esbuild";
import { describe, expect, it } from "vitest";

function cycles(graph: Map<string, string[]>): string[] {
  const state = new Map<string, "open" | "done">();
  const stack: string[] = [];
  const found: string[] = [];
  const visit = (n: string) => {
    state.set(n, "open");
    stack.push(n);
    for (const m of graph.get(n) ?? []) {
      if (state.get(m) === "open") found.push([...stack.slice(stack.indexOf(m)), m].join(" -> "));
      else if (!state.has(m)) visit(m);
    }
    stack.pop();
    state.set(n, "done");
  };
  for (const n of graph.keys()) if (!state.has(n)) visit(n);
  return found;
}

describe("the page's imports", () => {
  it("form no circle", async () => {
    const result = await build({
      entryPoints: [decodeURIComponent(new URL("./main.ts", import.meta.url).pathname)],
      bundle: true,
      write: false,
      metafile: true,
      outdir: "unused",
      logLevel: "silent",
    });
    const graph = new Map(
      Object.entries(result.metafile.inputs).map(([file, input]) => [
        file,
        input.imports.filter((i) => i.kind === "import-statement").map((i) => i.path),
      ]),
    );
    expect(graph.size).toBeGreaterThan(10);
    expect(cycles(graph)).toEqual([]);
  });
});

// A shipped page carries none of the globals and log lines the browser tests read (test-hooks.ts).
describe("the shipped page", () => {
  it("has no test hooks, while a test build has them all", async () => {
    const bundle = async (hooks: boolean) =>
      (
        await build({
          entryPoints: [decodeURIComponent(new URL("./main.ts", import.meta.url).pathname)],
          bundle: true,
          minify: true,
          write: false,
          define: { __TOR_TEST_HOOKS__: String(hooks) },
          logLevel: "silent",
        })
      ).outputFiles[0].text;
    const hooks = ["__launcherPage", "__gameLog", "__reports", "__savesPanel", "page ready", "dataset.renderMs"];
    const shipped = await bundle(false);
    const tested = await bundle(true);
    expect(hooks.filter((h) => shipped.includes(h))).toEqual([]);
    expect(hooks.filter((h) => !tested.includes(h))).toEqual([]);
  });
});
