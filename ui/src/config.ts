// Addresses the page opens. A packager sets them in the build (cmake -DTOR_URL_...), which hands
// them to the bundler; the fall-backs serve the type checker and the unit tests.
declare const __TOR_URL_PSREWIRED__: string | undefined;
declare const __TOR_URL_PORT_REPO__: string | undefined;

export const PSREWIRED_URL =
  typeof __TOR_URL_PSREWIRED__ === "string" ? __TOR_URL_PSREWIRED__ : "https://psrewired.com/";
const PORT_REPO =
  typeof __TOR_URL_PORT_REPO__ === "string" ? __TOR_URL_PORT_REPO__ : "https://github.com/torvane-recomp/torvane2-recomp/";
export const PORT_ISSUES_URL = `${PORT_REPO}issues/new`;
