// The environment tab: extra variables, log options and the command preview.
import { defineTab } from "../shell";

defineTab("env", {
  mount() {},
  render() {},
});
