// The game log tab: the end of the current log, followed while the tab is open.
import { defineTab } from "../shell";

defineTab("log", {
  mount() {},
  render() {},
});
