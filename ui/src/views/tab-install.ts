// The setup and rebuild tab: prerequisites, the port folder and the rebuild.
import { defineTab } from "../shell";

defineTab("install", {
  mount() {},
  render() {},
});
