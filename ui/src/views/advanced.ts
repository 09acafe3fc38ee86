// The advanced view: the tab strip; each tab is a module of its own.
import { defineView } from "../frame";

defineView("advanced", {
  mount() {},
  render() {},
});
