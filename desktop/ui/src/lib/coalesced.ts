// A read that runs once at a time: pokes while it runs ask for exactly one
// more run after it, however many come.
export class Coalesced {
  private running = false;
  private again = false;

  constructor(private readonly read: () => Promise<void>) {}

  poke(): void {
    if (this.running) {
      this.again = true;
      return;
    }
    this.running = true;
    void this.loop();
  }

  private async loop(): Promise<void> {
    try {
      do {
        this.again = false;
        await this.read().catch(() => {});
      } while (this.again);
    } finally {
      this.running = false;
    }
  }
}
