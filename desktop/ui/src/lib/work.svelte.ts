// A view's commands one at a time: whether one is running, and the
// refusal of the last one, shown as its sentence.
export class Work {
  busy = $state(false);
  error = $state<string | null>(null);

  async run<T>(work: () => Promise<T>): Promise<T | undefined> {
    this.busy = true;
    this.error = null;
    try {
      return await work();
    } catch (err) {
      this.error = String(err);
      return undefined;
    } finally {
      this.busy = false;
    }
  }
}
