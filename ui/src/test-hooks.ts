// Test builds hand the browser tests the page's state and counters through a few window globals
// and a "page ready" log line; a shipped page has none of them. The build sets the flag; the type
// checker and the unit tests see it off.
declare const __TOR_TEST_HOOKS__: boolean | undefined;

export const TEST_HOOKS: boolean = typeof __TOR_TEST_HOOKS__ === "boolean" && __TOR_TEST_HOOKS__;

export function exposeForTests(name: string, value: unknown): void {
  if (TEST_HOOKS) (window as unknown as Record<string, unknown>)[name] = value;
}
