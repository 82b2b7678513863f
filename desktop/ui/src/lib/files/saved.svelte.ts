// Files the window wrote: views that show the working tree's state (the git
// view) look again after each.
export const fileSaves = $state({ count: 0 });

export function noteFileSaved(): void {
  fileSaves.count++;
}
