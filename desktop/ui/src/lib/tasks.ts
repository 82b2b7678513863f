// The tabs' task lists (an agent's plan becomes its tab's tasks). The backend
// keeps one list for all tabs and only says "task-event" when it changes; the
// window reads the whole list again, at most once a frame, however fast the
// events come.
import { nextFrame, type Schedule } from "./frameQueue";

export type TaskStatus = "pending" | "in_progress" | "completed";
export type Task = { id: string; session: string; subject: string; status: TaskStatus; created_ms: number };

const STATUSES = new Set<string>(["pending", "in_progress", "completed"]);

function readTask(value: unknown): Task | null {
  if (typeof value !== "object" || value === null) return null;
  const t = value as Record<string, unknown>;
  if (typeof t.id !== "string" || typeof t.session !== "string" || typeof t.subject !== "string") return null;
  if (typeof t.status !== "string" || !STATUSES.has(t.status)) return null;
  const created = typeof t.created_ms === "number" && Number.isFinite(t.created_ms) ? t.created_ms : 0;
  return { id: t.id, session: t.session, subject: t.subject, status: t.status as TaskStatus, created_ms: created };
}

// The `tasks` answer, records that do not read dropped.
export function readTasks(answer: unknown): Task[] {
  if (!Array.isArray(answer)) return [];
  return answer.map(readTask).filter((t): t is Task => t !== null);
}

// One tab's tasks, in the list's order, without those of its earlier turns
// (`earlier`: the ids it had when its latest turn began). A plan the agent
// sends again comes with new ids.
export function tasksOf(all: readonly Task[], tab: string, earlier: readonly string[] = []): Task[] {
  return all.filter((t) => t.session === tab && !earlier.includes(t.id));
}

// Reads the list at the next frame after a poke; pokes while a read is on
// its way ask for one more read after it, so the last change is always seen
// and reads never overlap.
export class TaskReader {
  private scheduled = false;
  private reading = false;
  private again = false;

  constructor(
    private readonly read: () => Promise<unknown>,
    private readonly take: (tasks: Task[]) => void,
    private readonly fail: (err: unknown) => void = () => {},
    private readonly schedule: Schedule = nextFrame,
  ) {}

  poke(): void {
    if (this.reading) {
      this.again = true;
      return;
    }
    if (this.scheduled) return;
    this.scheduled = true;
    this.schedule(() => {
      this.scheduled = false;
      void this.run();
    });
  }

  private async run(): Promise<void> {
    this.reading = true;
    try {
      this.take(readTasks(await this.read()));
    } catch (err) {
      this.fail(err);
    } finally {
      this.reading = false;
      if (this.again) {
        this.again = false;
        this.poke();
      }
    }
  }
}
