// The controls view: the bindings table, the pad test and the input options.
import { defineView } from "../shell";

defineView("controls", {
  mount() {},
  render() {},
});
