/*
 * Gives back chunks and tasks, with Shared::mutex held throughout. The three methods recurse:
 * drop() recycles a task's sealed chunks, recycle() retires the tasks in them, and retire() drops
 * each in turn, so a whole subtree goes.
 */
#include "walk/ahead.hpp"

namespace trelvin::walk {

Chunk::~Chunk() = default;

void Shared::recycle(std::unique_ptr<Chunk> chunk) {
    held -= chunk->charged;
    chunk->charged = 0;
    for (auto& task : chunk->tasks) retire(std::move(task));
    chunk->tasks.clear();
    if (spare.size() < max_spare) spare.push_back(std::move(chunk));
    wake_room();
}

void Shared::retire(std::unique_ptr<Task> task) {
    drop(*task);
    if (task->state == Task::State::Running) orphans.push_back(std::move(task));
}

void Shared::drop(Task& task) {
    if (task.dropped) return;
    task.dropped = true;
    if (task.state == Task::State::Pending) {
        // Leaves the set before the task can be freed, since the set holds bare pointers.
        pending.erase(&task);
        pending_count = pending.size();
        task.state = Task::State::Done;
        task.fd.reset();
        task.beside.reset();
    }
    while (!task.sealed.empty()) {
        recycle(std::move(task.sealed.front()));
        task.sealed.pop_front();
    }
    wake_room();
}

}  // namespace trelvin::walk
