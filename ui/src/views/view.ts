// The life cycle every view and tab module shares. A module registers itself once with
// `defineView` or `defineTab` (frame.ts); the frame then calls:
//   mount  once, at start-up, before the first render: wire events, bind settings controls;
//   render whenever what it shows may have changed (status, language, settings) — only while it
//          is visible; a hidden view is rendered again when it is entered;
//   enter  each time it is shown (after render), also when shown again while already visible
//          (a second click on its navigation button refreshes it): fetch what it shows, start its
//          timers, polls and loops — idempotently, never a second copy of a timer;
//   leave  each time it stops being visible: stop them.
export interface View {
  mount(): void;
  render(): void;
  enter?(): void;
  leave?(): void;
}
