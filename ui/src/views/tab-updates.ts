// The updates tab: the launcher's release and the state of the port's sources.
import { defineTab } from "../shell";

defineTab("updates", {
  mount() {},
  render() {},
});
