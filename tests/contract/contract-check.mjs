// Compares the back end's contract (the JSON printed by contract_dump, from a file named by an
// argument or from standard input) with the page's types in ui/src/api.ts and ui/src/types.ts, read
// with the TypeScript compiler: command names, their argument members (name, kind, null allowed)
// and their answers, event names and their payloads, the members of the records those name, member
// by member with their types (an object argument both ways: the page sends what the back end
// reads and nothing else), and the error codes. The page may read fewer members of an answer than
// the back end sends, never one it does not send or of another type. Prints every difference and
// exits 1 when there is one.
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
// --unread: also list the members the back end sends that no page type reads (not a failure).
const listUnread = args.includes("--unread");
const file = args.find((a) => !a.startsWith("--"));
const unread = new Set();
const backEnd = JSON.parse(readFileSync(file ?? 0, "utf8"));
// --plant: one-sided changes on the back end's side, to show that the check names each of them.
if (plant) {
  backEnd.commands.push({ name: "planted_command", args: [] });
  backEnd.commands.find((c) => c.name === "mount_image").args.push({ name: "planted", kind: "text", nullable: false });
  backEnd.events.push({ name: "planted-event", payload: "int" });
  backEnd.codes.push("planted-code");
  backEnd.commands.find((c) => c.name === "get_status").answer = "int";
  backEnd.records.LinesMissed = backEnd.records.LinesMissed.replace("missed:int", "missed:text");
  backEnd.records.Settings += " plantedSetting:text";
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

// ---- Types, member by member ------------------------------------------------------------------

// A type word of the back end's (see src/app/contract.hpp) as a tree.
function parseType(word) {
  let w = word.trim();
  let nullable = false;
  if (w.endsWith("?")) {
    nullable = true;
    w = w.slice(0, -1);
  }
  if (w.startsWith("[") && w.endsWith("]")) return { kind: "list", of: parseType(w.slice(1, -1)), nullable };
  if (w.startsWith("map<") && w.endsWith(">")) return { kind: "map", of: parseType(w.slice(4, -1)), nullable };
  if (["text", "bool", "int", "null"].includes(w)) return { kind: w, nullable };
  return { kind: "record", name: w, nullable };
}

// `name:type` members; `name?:type` is one the back end sends only sometimes.
function parseMembers(text) {
  const out = new Map();
  for (const item of text.split(" ").filter(Boolean)) {
    const at = item.indexOf(":");
    const name = item.slice(0, at);
    out.set(name.endsWith("?") ? name.slice(0, -1) : name, { word: item.slice(at + 1), absent: name.endsWith("?") });
  }
  return out;
}

const allowsUndefined = (type) =>
  (type.flags & ts.TypeFlags.Undefined) !== 0 || (type.isUnion() && type.types.some((t) => t.flags & ts.TypeFlags.Undefined));

function showType(t) {
  const base = t.kind === "list" ? `[${showType(t.of)}]` : t.kind === "map" ? `map<${showType(t.of)}>` : t.kind === "record" ? t.name : t.kind;
  return t.nullable ? `${base}?` : base;
}

// The page's type without null and undefined, and whether it allowed them.
function strip(type) {
  if (!type.isUnion())
    return type.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined) ? { parts: [], nullable: true } : { parts: [type], nullable: false };
  let nullable = false;
  const parts = type.types.filter((t) => {
    if (t.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined)) {
      nullable = true;
      return false;
    }
    return true;
  });
  return { parts, nullable };
}

// Compares a back-end type with the page's; `sent` is "answer" (the back end writes, the page
// reads) or "argument" (the page writes, the back end reads). Each difference names `where`.
function compareType(decl, type, where, sent, seen = new Set()) {
  const { parts, nullable } = strip(type);
  if (decl.kind === "null") {
    if (parts.length) problems.push(`${where}: null in the back end, ${checker.typeToString(type)} on the page`);
    return;
  }
  if (sent === "answer" && decl.nullable && !nullable)
    problems.push(`${where}: ${showType(decl)} in the back end may be null, the page's ${checker.typeToString(type)} may not`);
  if (sent === "argument" && nullable && !decl.nullable)
    problems.push(`${where}: the page may send null, the back end's ${showType(decl)} takes none`);
  if (!parts.length) return;
  const is = (flag) => parts.every((t) => t.flags & flag);
  const mismatch = () => problems.push(`${where}: ${showType(decl)} in the back end, ${checker.typeToString(type)} on the page`);
  switch (decl.kind) {
    case "text":
      if (!is(ts.TypeFlags.StringLike)) mismatch();
      return;
    case "bool":
      if (!is(ts.TypeFlags.BooleanLike)) mismatch();
      return;
    case "int":
      if (!is(ts.TypeFlags.NumberLike)) mismatch();
      return;
    case "list":
      if (parts.length !== 1 || !checker.isArrayType(parts[0])) return mismatch();
      compareType(decl.of, checker.getTypeArguments(parts[0])[0], `${where}[]`, sent, seen);
      return;
    case "map": {
      const index = parts.length === 1 ? checker.getIndexInfoOfType(parts[0], ts.IndexKind.String) : undefined;
      if (!index) return mismatch();
      compareType(decl.of, index.type, `${where}{}`, sent, seen);
      return;
    }
    case "record": {
      const text = backEnd.records?.[decl.name];
      if (text === undefined) return problems.push(`${where}: the back end names the record ${decl.name} and does not declare it`);
      if (parts.length !== 1 || !(parts[0].flags & ts.TypeFlags.Object) || checker.isArrayType(parts[0])) return mismatch();
      const key = `${decl.name}:${sent}:${checker.typeToString(parts[0])}`;
      if (seen.has(key)) return;
      seen.add(key);
      const back = parseMembers(text);
      const page = new Map(members(parts[0]).map((m) => [m.name, m.type]));
      if (checker.getIndexInfoOfType(parts[0], ts.IndexKind.String))
        problems.push(`${where}: ${decl.name} is an open record on the page (any member fits); it lists its members in the back end`);
      for (const [name, t] of page) {
        const member = back.get(name);
        if (member === undefined) {
          problems.push(`${where}.${name}: ${sent === "answer" ? "read by the page, not sent by the back end" : "sent by the page, not read by the back end"}`);
          continue;
        }
        if (member.absent && sent === "answer" && !allowsUndefined(t))
          problems.push(`${where}.${name}: sent only sometimes by the back end, always there on the page`);
        compareType(parseType(member.word), t, `${where}.${name}`, sent, seen);
      }
      for (const name of back.keys()) {
        if (page.has(name)) continue;
        if (sent === "argument") problems.push(`${where}.${name}: read by the back end, not on the page's ${decl.name}`);
        else unread.add(`${decl.name}.${name}`);
      }
      return;
    }
  }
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
    const [args, answer] = checker.getTypeArguments(tuple);
    if (!c.answer) problems.push(`command ${c.name}: the back end declares no answer`);
    else compareType(parseType(c.answer), answer, `command ${c.name}: answer`, "answer");
    const pageArgTypes = new Map(members(args).map((m) => [m.name, m.type]));
    const pageArgs = new Map(members(args).map((m) => [m.name, kindOf(m.type)]));
    for (const a of c.args) {
      const k = pageArgs.get(a.name);
      if (!k) {
        problems.push(`command ${c.name}: argument \`${a.name}\` is declared by the back end, not by the page`);
        continue;
      }
      pageArgs.delete(a.name);
      const recordArg = { settings: "Settings", req: "RebuildRequest", bindings: "Bindings" }[a.name];
      if (a.kind === "object" && recordArg)
        compareType({ kind: "record", name: recordArg, nullable: a.nullable }, pageArgTypes.get(a.name),
          `command ${c.name}: argument \`${a.name}\``, "argument");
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
    compareType(parseType(e.payload), type, `event ${e.name}: payload`, "answer");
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

if (listUnread) for (const m of [...unread].sort()) console.log(`unread: ${m}`);
if (problems.length) {
  console.error(`the page and the back end disagree (${problems.length}):`);
  for (const p of problems) console.error(`  ${p}`);
  process.exit(1);
}
console.log(
  `the page and the back end agree: ${backEnd.commands.length} commands, ${backEnd.events.length} events, ` +
    `${backEnd.codes.length} error codes`,
);
