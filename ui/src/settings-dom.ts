// What the settings views share on the page side: the slider output formats, the disabling rules
// applied to a view's own controls, and the generated console-language list.
import { language, t } from "./i18n";
import { CONSOLE_LANGUAGES, DEPENDENCIES, disabledTargets, SLIDERS, sliderText } from "./settings-rules";
import { onDependencies, page, setFormatter } from "./frame";

let formattersSet = false;

// One formatter per slider, named after its key (data-format="<key>"); the text follows what the
// slider shows, so a stored value outside the range reads as the end the slider sits at.
export function registerSliderFormatters(): void {
  if (formattersSet) return;
  formattersSet = true;
  for (const slider of SLIDERS) setFormatter(slider.key, (v) => sliderText(slider, v, t("settings.off")));
}

// Runs the disabling rules over the controls under root after every refresh of the controls and
// every slider movement: a rule's target is a control bound to that key or a button of that id.
// The row of a disabled control is dimmed with it. Controls no rule names are left alone.
const TARGETS = new Set(DEPENDENCIES.flatMap((rule) => rule.targets));

export function applyDependenciesIn(root: HTMLElement): void {
  onDependencies(() => {
    const off = disabledTargets(page.settings);
    for (const ctl of root.querySelectorAll<HTMLInputElement | HTMLSelectElement | HTMLButtonElement>(
      "[data-bind], button[data-dep]",
    )) {
      const name = ctl.dataset.bind ?? ctl.dataset.dep!;
      if (!TARGETS.has(name)) continue;
      const disabled = off.has(name);
      ctl.disabled = disabled;
      if (ctl.dataset.bind) ctl.closest(".opt")?.classList.toggle("opt-off", disabled);
    }
  });
}

// The console languages after "Same as this Mac", named in the page's language.
export function buildConsoleLanguages(select: HTMLSelectElement): void {
  const pt = language() === "pt-BR";
  select.replaceChildren(new Option(t("settings.langMac"), ""));
  for (const [value, en, ptName] of CONSOLE_LANGUAGES) select.append(new Option(pt ? ptName : en, value));
}
