#include "component/CEventForwarder.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/thread.h"

namespace vemo::component {

struct CEventForwarder::State {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable ended;
    std::condition_variable room; // a packet left a full backlog
    std::condition_variable delivered; // a packet was handed to the client
    std::deque<EventPacket> queue;
    std::size_t queuedBytes = 0;
    std::size_t backlogPackets = 0;
    std::uint64_t postedCount = 0;
    std::uint64_t deliveredCount = 0;
    com::ComPtr<IOrvelConnectionEvents> sink;
    com::ComPtr<IOrvelDirectEvents> direct; // the client's own, when in this process
    bool delivering = false; // the worker holds a packet it has not handed over yet
    bool directBusy = false; // a poster is offering a packet to `direct`
    bool stop = false;
    bool done = false;
    bool stopped = false;
    std::uint32_t workerId = 0;
    std::thread worker;
    std::chrono::milliseconds stopWait;
};

namespace {

void deliver(const std::shared_ptr<CEventForwarder::State>& state)
{
    for (;;) {
        EventPacket packet;
        com::ComPtr<IOrvelConnectionEvents> sink;
        {
            std::lock_guard guard(state->lock);
            // A poster offering a packet directly goes first: it was
            // posted before anything now queued.
            if (state->queue.empty() || state->directBusy) {
                return;
            }
            state->delivering = true;
            packet = std::move(state->queue.front());
            state->queue.pop_front();
            state->queuedBytes -= packet.data.size();
            state->room.notify_all();
            if (!state->stop) {
                sink = state->sink;
            }
        }
        if (sink) {
            // The result is not ours to act on: a dead client fails alike.
            sink->Event(static_cast<LONG>(packet.data.size()), packet.data.empty() ? nullptr : packet.data.data(),
                packet.cat, packet.eventType, packet.requesterInstanceId, packet.requesterCallbackCode);
        }
        {
            std::lock_guard guard(state->lock);
            state->delivering = false;
            ++state->deliveredCount;
        }
        state->delivered.notify_all();
    }
}

} // namespace

CEventForwarder::CEventForwarder(IUnknown* client, std::chrono::milliseconds stopWait, std::size_t backlogPackets)
    : state_(std::make_shared<State>())
{
    state_->stopWait = stopWait;
    state_->backlogPackets = backlogPackets;
    if (client != nullptr) {
        client->QueryInterface(IID_IOrvelConnectionEvents, state_->sink.ReleaseAndGetVoidAddressOf());
        if (state_->sink) {
            client->QueryInterface(IID_IOrvelDirectEvents, state_->direct.ReleaseAndGetVoidAddressOf());
        }
    }
    state_->worker = std::thread([state = state_] {
        {
            std::lock_guard guard(state->lock);
            state->workerId = GetCurrentThreadId();
        }
        for (;;) {
            {
                std::unique_lock guard(state->lock);
                state->wake.wait(guard, [&] { return state->stop || (!state->queue.empty() && !state->directBusy); });
            }
            deliver(state);
            std::lock_guard guard(state->lock);
            if (state->stop) {
                state->done = true;
                state->ended.notify_all();
                return;
            }
        }
    });
}

CEventForwarder::~CEventForwarder()
{
    Stop();
}

HRESULT CEventForwarder::Post(EventPacket packet)
{
    if (offerDirectly(packet)) {
        return S_OK;
    }
    {
        std::unique_lock guard(state_->lock);
        const auto full = [&] {
            return !state_->stop
                && (state_->queue.size() >= state_->backlogPackets || state_->queuedBytes >= kBacklogBytes);
        };
        // A client that posts from inside its own Event is the worker: it
        // cannot make room by waiting.
        if (full() && state_->worker.get_id() != std::this_thread::get_id()) {
            state_->room.wait_for(guard, kRoomWait, [&] { return !full(); });
        }
        state_->queuedBytes += packet.data.size();
        state_->queue.push_back(std::move(packet));
        ++state_->postedCount;
    }
    state_->wake.notify_one();
    return S_OK;
}

bool CEventForwarder::HasRoom() const
{
    std::lock_guard guard(state_->lock);
    return state_->stop || (state_->queue.size() < state_->backlogPackets && state_->queuedBytes < kBacklogBytes);
}

bool CEventForwarder::offerDirectly(EventPacket& packet)
{
    com::ComPtr<IOrvelDirectEvents> direct;
    {
        std::lock_guard guard(state_->lock);
        if (!state_->direct || state_->stop || state_->directBusy || state_->delivering || !state_->queue.empty()) {
            return false;
        }
        direct = state_->direct;
        state_->directBusy = true;
        ++state_->postedCount;
    }
    const bool taken = direct->TryEvent(static_cast<LONG>(packet.data.size()),
                           packet.data.empty() ? nullptr : packet.data.data(), packet.cat, packet.eventType,
                           packet.requesterInstanceId, packet.requesterCallbackCode)
        == S_OK;
    bool queued;
    {
        std::lock_guard guard(state_->lock);
        state_->directBusy = false;
        state_->ended.notify_all();
        if (taken) {
            ++state_->deliveredCount;
        } else if (!state_->stop) {
            // Posted before whatever others queued meanwhile: it goes first.
            state_->queuedBytes += packet.data.size();
            state_->queue.push_front(std::move(packet));
        }
        queued = !state_->queue.empty();
    }
    if (taken) {
        state_->delivered.notify_all();
    }
    // The worker is woken only for packets left to it (this one, or what
    // others queued while this poster held the client): a wake-up after
    // every direct delivery would cost a thread switch per event.
    if (queued) {
        state_->wake.notify_one();
    }
    return true;
}

bool CEventForwarder::Flush(std::chrono::milliseconds bound)
{
    std::unique_lock guard(state_->lock);
    if (state_->worker.get_id() == std::this_thread::get_id()) {
        return state_->queue.empty();
    }
    const std::uint64_t target = state_->postedCount;
    return state_->delivered.wait_for(guard, bound,
        [&] { return state_->deliveredCount >= target || state_->stopped; });
}

void CEventForwarder::Stop()
{
    std::thread worker;
    com::ComPtr<IOrvelConnectionEvents> sink;
    std::deque<EventPacket> discarded;
    bool ended = false;
    {
        std::unique_lock guard(state_->lock);
        if (state_->stopped) {
            return;
        }
        state_->stopped = true;
        state_->stop = true;
        state_->wake.notify_all();
        state_->delivered.notify_all();
        // A client that disconnects from inside its own Event runs on the
        // worker: nothing to wait for there.
        const bool onWorker = state_->worker.get_id() == std::this_thread::get_id();
        // A poster inside the client's TryEvent is waited for alike.
        ended = !onWorker
            && state_->ended.wait_for(guard, state_->stopWait, [&] { return state_->done && !state_->directBusy; });
        worker = std::move(state_->worker);
        discarded.swap(state_->queue);
        state_->queuedBytes = 0;
        state_->room.notify_all();
        sink = std::move(state_->sink);
        state_->direct.Reset();
        state_->workerId = 0;
    }
    if (worker.joinable()) {
        if (ended) {
            worker.join();
        } else {
            // Stuck inside the client (or this is the worker): it keeps the
            // state and its own reference to the sink alive and ends alone.
            worker.detach();
        }
    }
}

std::uint32_t CEventForwarder::workerId() const
{
    std::lock_guard guard(state_->lock);
    return state_->workerId;
}

} // namespace vemo::component
