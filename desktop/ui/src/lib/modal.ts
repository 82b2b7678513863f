// What every dialog does with the keyboard: it takes the focus when it
// opens (so typing never reaches what is behind it), keeps Tab among its
// own controls and closes on Escape.

const kFocusable =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(kFocusable)].filter((e) => !e.hidden && !e.closest("[hidden]"));
}

// Where Tab (or Shift+Tab) goes from the focused element: around the ends.
export function wrapTab(root: HTMLElement, from: Element | null, back: boolean): HTMLElement | null {
  const list = focusables(root);
  if (list.length === 0) return null;
  const at = from ? list.indexOf(from as HTMLElement) : -1;
  if (at === -1) return back ? list[list.length - 1] : list[0];
  if (!back && at === list.length - 1) return list[0];
  if (back && at === 0) return list[list.length - 1];
  return null;
}

// The window's engine names Shift+Tab by its code only.
export const isTab = (event: KeyboardEvent) => event.key === "Tab" || event.code === "Tab";

// A Svelte action: `use:modal={close}` on the element with role "dialog".
export function modal(node: HTMLElement, close: () => void) {
  let onClose = close;
  const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const first = node.querySelector<HTMLElement>("[autofocus]") ?? focusables(node)[0] ?? node;
  first.focus();
  const keys = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    } else if (isTab(event) && !event.ctrlKey && !event.altKey) {
      const to = wrapTab(node, document.activeElement, event.shiftKey);
      if (to) {
        event.preventDefault();
        to.focus();
      }
    }
  };
  // A focus that leaves the dialog (a click on the backdrop) comes back.
  const focusin = (event: FocusEvent) => {
    if (event.target instanceof Node && !node.contains(event.target)) first.focus();
  };
  node.addEventListener("keydown", keys);
  document.addEventListener("focusin", focusin);
  return {
    update(next: () => void) {
      onClose = next;
    },
    destroy() {
      node.removeEventListener("keydown", keys);
      document.removeEventListener("focusin", focusin);
      if (previous?.isConnected) previous.focus();
    },
  };
}
