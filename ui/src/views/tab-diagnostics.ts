// The debug-mode tab: debug sessions, frame captures, reports and their analysis.
import { defineTab } from "../shell";

defineTab("diagnostics", {
  mount() {},
  render() {},
});
