// Whether the dialog for a file named by its path is open, and with what.
export const localFile = $state({ open: false, path: "" });

export function openLocalFile(path = ""): void {
  localFile.path = path;
  localFile.open = true;
}

export function closeLocalFile(): void {
  localFile.open = false;
}
