// Compares the back end's contract (the JSON printed by contract_dump, from a file named by an
// argument or from standard input) with the page's types in ui/src/api.ts, read with the TypeScript
// compiler: command names and their argument members (name, kind, null allowed), event names and
// their payload shapes, and the error codes. Prints every difference and exits 1 when there is one.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = process.env.TOR_UI_DIR ?? path.resolve(here, "../../ui");
const require = createRequire(path.join(uiDir, "package.json"));
const ts = require("typescript");

const args = process.argv.slice(2);
const plant = args.includes("--plant");
const file = args.find((a) => a !== "--plant");
const backEnd = JSON.parse(readFileSync(file ?? 0, "utf8"));
// --plant: one-sided changes on the back end's side, to show that the check names each of them.
if (plant) {
  backEnd.commands.push({ name: "planted_command", args: [] });
  backEnd.commands.find((c) => c.name === "mount_image").args.push({ name: "planted", kind: "text", nullable: false });
  backEnd.events.push({ name: "planted-event", payload: "int" });
  backEnd.codes.push("planted-code");
}
const apiFile = path.join(uiDir, "src/api.ts");
const program = ts.createProgram([apiFile], {
  strict: true,
  noEmit: true,
  target: ts.ScriptTarget.ES2020,
  module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Bundler ?? ts.ModuleResolutionKind.NodeJs,
  lib: ["lib.es2020.d.ts", "lib.dom.d.ts"],
  skipLibCheck: true,
});
const checker = program.getTypeChecker();
const source = program.getSourceFile(apiFile);
const problems = [];

function declaration(name) {
  let found = null;
  ts.forEachChild(source, (node) => {
    if ((ts.isInterfaceDeclaration(node) || ts.isTypeAliasDeclaration(node)) && node.name.text === name) found = node;
    if (ts.isVariableStatement(node))
      for (const d of node.declarationList.declarations) if (d.name.getText(source) === name) found = d;
  });
  if (!found) problems.push(`ui/src/api.ts has no ${name}`);
  return found;
}

// The kind of a TypeScript type in the back end's words, and whether null is allowed.
function kindOf(type) {
  let nullable = false;
  let parts = [type];
  if (type.isUnion()) {
    parts = type.types.filter((t) => {
      if (t.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined)) {
        nullable = true;
        return false;
      }
      return true;
    });
  }
  const kinds = new Set(
    parts.map((t) => {
      if (t.flags & (ts.TypeFlags.StringLike)) return "text";
      if (t.flags & ts.TypeFlags.BooleanLike) return "bool";
      if (t.flags & ts.TypeFlags.NumberLike) return "int";
      if (checker.isArrayType(t)) {
        const [item] = checker.getTypeArguments(t);
        return item && item.flags & ts.TypeFlags.StringLike ? "texts" : "list";
      }
      if (t.flags & ts.TypeFlags.Object || t.isIntersection()) return "object";
      return checker.typeToString(t);
    }),
  );
  return { kind: [...kinds].join("|"), nullable };
}

function members(type) {
  return checker.getPropertiesOfType(type).map((p) => ({ name: p.name, type: checker.getTypeOfSymbol(p) }));
}

// Commands: name -> [arguments, answer].
const commandsDecl = declaration("Commands");
if (commandsDecl) {
  const page = new Map(members(checker.getTypeAtLocation(commandsDecl)).map((m) => [m.name, m.type]));
  for (const c of backEnd.commands) {
    const tuple = page.get(c.name);
    if (!tuple) {
      problems.push(`command ${c.name}: in the back end's table, not in the page's Commands`);
      continue;
    }
    page.delete(c.name);
    const [args] = checker.getTypeArguments(tuple);
    const pageArgs = new Map(members(args).map((m) => [m.name, kindOf(m.type)]));
    for (const a of c.args) {
      const k = pageArgs.get(a.name);
      if (!k) {
        problems.push(`command ${c.name}: argument \`${a.name}\` is declared by the back end, not by the page`);
        continue;
      }
      pageArgs.delete(a.name);
      if (k.kind !== a.kind || k.nullable !== a.nullable)
        problems.push(
          `command ${c.name}: argument \`${a.name}\` is ${a.kind}${a.nullable ? " or null" : ""} in the back end, ` +
            `${k.kind}${k.nullable ? " or null" : ""} on the page`,
        );
    }
    for (const name of pageArgs.keys())
      problems.push(`command ${c.name}: argument \`${name}\` is sent by the page, not declared by the back end`);
  }
  for (const name of page.keys()) problems.push(`command ${name}: in the page's Commands, not in the back end's table`);
}

// Events: name -> payload.
const eventsDecl = declaration("Events");
if (eventsDecl) {
  const page = new Map(members(checker.getTypeAtLocation(eventsDecl)).map((m) => [m.name, m.type]));
  for (const e of backEnd.events) {
    const type = page.get(e.name);
    if (!type) {
      problems.push(`event ${e.name}: sent by the back end, not in the page's Events`);
      continue;
    }
    page.delete(e.name);
    let shape;
    const { kind } = kindOf(type);
    if (kind === "object") shape = `{${members(type).map((m) => m.name).sort().join(" ")}}`;
    else shape = kind;
    const expected = e.payload.startsWith("{")
      ? `{${e.payload.slice(1, -1).split(" ").filter(Boolean).sort().join(" ")}}`
      : e.payload;
    if (shape !== expected) problems.push(`event ${e.name}: payload ${expected} in the back end, ${shape} on the page`);
  }
  for (const name of page.keys()) problems.push(`event ${name}: in the page's Events, not sent by the back end`);
}

// Error codes: the page's ERROR_CODES list.
const codesDecl = declaration("ERROR_CODES");
if (codesDecl) {
  let init = codesDecl.initializer;
  while (init && (ts.isAsExpression(init) || ts.isSatisfiesExpression?.(init) || ts.isParenthesizedExpression(init)))
    init = init.expression;
  const page = new Set(init && ts.isArrayLiteralExpression(init) ? init.elements.map((e) => e.text) : []);
  for (const c of backEnd.codes) {
    if (!page.has(c)) problems.push(`error code ${c}: in the back end, not in the page's ERROR_CODES`);
    page.delete(c);
  }
  for (const c of page) problems.push(`error code ${c}: in the page's ERROR_CODES, not in the back end`);
}

if (problems.length) {
  console.error(`the page and the back end disagree (${problems.length}):`);
  for (const p of problems) console.error(`  ${p}`);
  process.exit(1);
}
console.log(
  `the page and the back end agree: ${backEnd.commands.length} commands, ${backEnd.events.length} events, ` +
    `${backEnd.codes.length} error codes`,
);
