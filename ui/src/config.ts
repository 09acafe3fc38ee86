// Addresses the page opens. A packager sets them in the build (cmake -DTOR_URL_...), which hands
// them to the bundler; the fall-backs serve the type checker and the unit tests.
declare const __TOR_URL_PSREWIRED__: string | undefined;
declare const __TOR_URL_PORT_REPO__: string | undefined;
declare const __TOR_URL_RPCS3__: string | undefined;
declare const __TOR_URL_HOMEBREW__: string | undefined;

export const PSREWIRED_URL =
  typeof __TOR_URL_PSREWIRED__ === "string" ? __TOR_URL_PSREWIRED__ : "https://psrewired.com/";
const PORT_REPO =
  typeof __TOR_URL_PORT_REPO__ === "string" ? __TOR_URL_PORT_REPO__ : "https://github.com/torvane-recomp/torvane2-recomp/";
export const PORT_ISSUES_URL = `${PORT_REPO}issues/new`;
const RPCS3 = typeof __TOR_URL_RPCS3__ === "string" ? __TOR_URL_RPCS3__ : "https://rpcs3.net/";
export const RPCS3_DOWNLOAD_URL = `${RPCS3}download`;
export const HOMEBREW_URL = typeof __TOR_URL_HOMEBREW__ === "string" ? __TOR_URL_HOMEBREW__ : "https://brew.sh/";
