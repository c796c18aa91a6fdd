#include "engine/pairs.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "engine/escapes.h"

namespace tvr {

namespace {

// Places decided by one backward run: each of its four lanes reads the longest text's
// length past its part again, so a window is sixteen times that, and at least this.
constexpr std::size_t kWindow = 4096;

// The trie of the reversed texts, while it is built.
struct Trie {
    std::vector<std::uint32_t> named;  // pair + 1 of the text ending at each node, or 0
    std::unordered_map<std::uint64_t, std::uint32_t> children;  // node * 256 + class
    std::uint32_t child(std::uint32_t node, std::uint8_t c) const {
        const auto it = children.find(std::uint64_t(node) * 256 + c);
        return it == children.end() ? 0 : it->second;  // the root is no node's child
    }
    std::uint32_t add(std::uint32_t node, std::uint8_t c) {
        const std::uint64_t key = std::uint64_t(node) * 256 + c;
        const auto it = children.find(key);
        if (it != children.end()) return it->second;
        const auto made = std::uint32_t(named.size());
        named.push_back(0);
        children.emplace(key, made);
        return made;
    }
};

}  // namespace

PairSet make_pair_set(const std::vector<SearchPair>& pairs, bool fold, bool words, std::size_t dense_most) {
    PairSet set;
    set.fold = fold;
    set.words = words;
    for (const SearchPair& p : pairs) {
        std::string search = p.search;
        if (fold) fold_text(search);
        set.longest = std::max(set.longest, search.size());
        set.lengths.push_back(search.size());
        set.searches.push_back(std::move(search));
        set.replacements.push_back(p.replacement);
    }
    set.window = std::max(kWindow, 16 * set.longest);

    // Classes: 0 the other bytes (the other word bytes, with whole words), 1 the other
    // non-word bytes, then one for each byte of a text. Under folding a-z take the class
    // of A-Z, which the folded texts hold instead.
    std::array<bool, 256> used{};
    for (const std::string& s : set.searches)
        for (const char c : s) used[std::uint8_t(c)] = true;
    std::array<std::uint8_t, 256> own{};
    std::size_t classes = words ? 2 : 1;
    for (int b = 0; b < 256; ++b)
        if (used[std::size_t(b)]) own[std::size_t(b)] = std::uint8_t(classes++);
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t f = fold ? fold_byte(std::uint8_t(b)) : std::uint8_t(b);
        set.byte_class[std::size_t(b)] = used[f] ? own[f] : (words && !is_word_byte(std::uint8_t(b))) ? 1 : 0;
    }
    set.classes = classes;
    std::vector<bool> boundary(classes, false);  // the classes of non-word bytes
    for (int b = 0; b < 256; ++b)
        if (!is_word_byte(std::uint8_t(b))) boundary[set.byte_class[std::size_t(b)]] = true;

    // The trie: with whole words each text hangs below node 1, which a non-word byte
    // (read backwards: the byte after the text) leads to from the root.
    Trie trie;
    trie.named.push_back(0);
    const std::uint32_t top = words ? 1 : 0;
    if (words) trie.named.push_back(0);
    for (std::size_t i = 0; i < set.searches.size(); ++i) {
        const std::string& s = set.searches[i];
        if (s.empty()) continue;
        std::uint32_t node = top;
        for (std::size_t k = s.size(); k-- > 0;) node = trie.add(node, set.byte_class[std::uint8_t(s[k])]);
        if (trie.named[node] == 0) trie.named[node] = std::uint32_t(i + 1);
    }
    const std::size_t states = trie.named.size();
    const auto child = [&](std::uint32_t node, std::size_t c) -> std::uint32_t {
        if (node == 0 && words && boundary[c]) return 1;
        return trie.child(node, std::uint8_t(c));
    };

    // Breadth first: each state's failure link is a state nearer the root.
    std::vector<std::uint32_t> fail(states, 0), named(states, 0), order;
    order.reserve(states);
    set.root_next.assign(classes, 0);
    for (std::size_t c = 0; c < classes; ++c) set.root_next[c] = child(0, c);
    std::deque<std::uint32_t> queue;
    std::vector<bool> queued(states, false);
    for (std::size_t c = 0; c < classes; ++c) {
        const std::uint32_t v = set.root_next[c];
        if (v != 0 && !queued[v]) {
            queued[v] = true;
            queue.push_back(v);
        }
    }
    set.dense = states * (classes + 1) <= dense_most;
    std::vector<std::uint32_t> delta;  // dense rows by the trie's numbers
    if (set.dense) {
        delta.assign(states * classes, 0);
        std::copy(set.root_next.begin(), set.root_next.end(), delta.begin());
    }
    // The sparse step: the child, or the failure links followed until one has it.
    const auto step = [&](std::uint32_t u, std::size_t c) {
        for (;;) {
            if (u == 0) return set.root_next[c];
            if (const std::uint32_t v = child(u, c)) return v;
            u = fail[u];
        }
    };
    order.push_back(0);
    while (!queue.empty()) {
        const std::uint32_t u = queue.front();
        queue.pop_front();
        order.push_back(u);
        named[u] = trie.named[u] != 0 ? trie.named[u] : named[fail[u]];
        for (std::size_t c = 0; c < classes; ++c) {
            const std::uint32_t v = child(u, c);
            if (v != 0) {
                fail[v] = set.dense ? delta[fail[u] * classes + c] : step(fail[u], c);
                queue.push_back(v);
            }
            if (set.dense) delta[u * classes + c] = v != 0 ? v : delta[fail[u] * classes + c];
        }
    }

    if (set.dense) {
        // States that name a text come last, so that one comparison finds them.
        std::vector<std::uint32_t> number(states);
        std::uint32_t next_number = 0;
        for (const bool naming : {false, true})
            for (const std::uint32_t u : order)
                if ((named[u] != 0) == naming) number[u] = next_number++;
        const std::size_t stride = classes + 1;
        set.next.assign(states * stride, 0);
        std::uint32_t unnamed = 0;
        for (const std::uint32_t u : order) {
            std::uint32_t* row = &set.next[number[u] * stride];
            for (std::size_t c = 0; c < classes; ++c) row[c] = std::uint32_t(number[delta[u * classes + c]] * stride);
            if (named[u] != 0) row[classes] = named[u] - 1;
            unnamed += named[u] == 0;
        }
        set.first_named = std::uint32_t(unnamed * stride);
        set.root = std::uint32_t(number[0] * stride);
        set.edge = std::uint32_t(number[top] * stride);
        return set;
    }
    // Sparse: each state's children by class, in order.
    set.child_begin.assign(states + 1, 0);
    for (const auto& [key, v] : trie.children) ++set.child_begin[std::size_t(key / 256) + 1];
    for (std::size_t u = 0; u < states; ++u) set.child_begin[u + 1] += set.child_begin[u];
    set.child_class.resize(trie.children.size());
    set.child_state.resize(trie.children.size());
    std::vector<std::uint32_t> filled(set.child_begin.begin(), set.child_begin.end() - 1);
    for (const auto& [key, v] : trie.children) {
        const std::uint32_t at = filled[std::size_t(key / 256)]++;
        set.child_class[at] = std::uint8_t(key % 256);
        set.child_state[at] = v;
    }
    for (std::size_t u = 0; u < states; ++u) {
        std::vector<std::pair<std::uint8_t, std::uint32_t>> kids;
        for (std::uint32_t k = set.child_begin[u]; k < set.child_begin[u + 1]; ++k)
            kids.emplace_back(set.child_class[k], set.child_state[k]);
        std::sort(kids.begin(), kids.end());
        for (std::size_t k = 0; k < kids.size(); ++k) {
            set.child_class[set.child_begin[u] + k] = kids[k].first;
            set.child_state[set.child_begin[u] + k] = kids[k].second;
        }
    }
    set.fail = std::move(fail);
    set.named = std::move(named);
    set.root = 0;
    set.edge = top;
    return set;
}

namespace {

// One step of the sparse automaton.
inline std::uint32_t sparse_step(const PairSet& set, std::uint32_t u, std::uint8_t c) {
    for (;;) {
        if (u == set.root) return set.root_next[c];
        const std::uint8_t* const first = set.child_class.data() + set.child_begin[u];
        const std::uint8_t* const last = set.child_class.data() + set.child_begin[u + 1];
        const std::uint8_t* const it = std::lower_bound(first, last, c);
        if (it != last && *it == c) return set.child_state[std::size_t(it - set.child_class.data())];
        u = set.fail[u];
    }
}

// Whether a match may begin at hay[s]: with whole words, no word byte before it.
inline bool free_before(const std::uint8_t* hay, std::size_t s, int byte_before) {
    const int b = s > 0 ? hay[s - 1] : byte_before;
    return b < 0 || !is_word_byte(std::uint8_t(b));
}

// The backward run over hay[a, q): the places of [a, b) where a text begins, each with
// the longest such text, from the last place to the first; how many.
template <bool Dense, bool Words>
std::size_t run_back(const PairSet& set, const std::uint8_t* hay, std::size_t a, std::size_t b, std::size_t q,
                     std::uint32_t state, int byte_before, std::uint32_t* places, std::uint32_t* pairs) {
    const std::uint8_t* const cls = set.byte_class.data();
    const std::uint32_t* const next = set.next.data();
    const std::uint32_t first_named = set.first_named;
    const std::size_t classes = set.classes;
    const auto step = [&](std::uint32_t u, std::uint8_t byte) {
        if constexpr (Dense)
            return next[u + cls[byte]];
        else
            return sparse_step(set, u, cls[byte]);
    };
    for (std::size_t s = q; s > b;) state = step(state, hay[--s]);
    std::size_t found = 0;
    for (std::size_t s = b; s > a;) {
        state = step(state, hay[--s]);
        std::uint32_t pair;
        if constexpr (Dense) {
            if (__builtin_expect(state < first_named, 1)) continue;
            pair = next[state + classes];
        } else {
            if (set.named[state] == 0) continue;
            pair = set.named[state] - 1;
        }
        if (Words && !free_before(hay, s, byte_before)) continue;
        places[found] = std::uint32_t(s - a);
        pairs[found] = pair;
        ++found;
    }
    return found;
}

// Four backward runs side by side, each over its own quarter of a window: a step of the
// automaton waits on the step before it, and four runs that do not wait on each other
// keep the memory busy four times over. Lane k decides [a[k], b[k]) from q[k] on, and
// puts its places at places[k * stride] on; found[k] tells how many.
struct Lanes {
    std::size_t a[4], b[4], q[4];
    std::uint32_t state[4];
    std::size_t found[4];
};

template <bool Words>
void run_back_lanes(const PairSet& set, const std::uint8_t* hay, Lanes& l, int byte_before, std::uint32_t* places,
                    std::uint32_t* pairs, std::size_t stride) {
    const std::uint8_t* const cls = set.byte_class.data();
    const std::uint32_t* const next = set.next.data();
    const std::uint32_t first_named = set.first_named;
    const std::size_t classes = set.classes;
    std::uint32_t st[4];
    std::size_t s[4];
    for (int k = 0; k < 4; ++k) {
        st[k] = l.state[k];
        for (s[k] = l.q[k]; s[k] > l.b[k];) st[k] = next[st[k] + cls[hay[--s[k]]]];
        l.found[k] = 0;
    }
    const auto note = [&](int k) {
        if (Words && !free_before(hay, s[k], byte_before)) return;
        places[std::size_t(k) * stride + l.found[k]] = std::uint32_t(s[k] - l.a[0]);
        pairs[std::size_t(k) * stride + l.found[k]] = next[st[k] + classes];
        ++l.found[k];
    };
    std::size_t steps = l.b[0] - l.a[0];
    for (int k = 1; k < 4; ++k) steps = std::min(steps, l.b[k] - l.a[k]);
    for (std::size_t i = 0; i < steps; ++i) {
        for (int k = 0; k < 4; ++k) st[k] = next[st[k] + cls[hay[--s[k]]]];
        if (__builtin_expect((st[0] >= first_named) | (st[1] >= first_named) | (st[2] >= first_named) |
                                 (st[3] >= first_named),
                             0))
            for (int k = 0; k < 4; ++k)
                if (st[k] >= first_named) note(k);
    }
    // What is left of the longer lanes.
    for (int k = 0; k < 4; ++k)
        while (s[k] > l.a[k]) {
            st[k] = next[st[k] + cls[hay[--s[k]]]];
            if (st[k] >= first_named) note(k);
        }
}

// Windows smaller than this are run in one lane.
constexpr std::size_t kLanesFrom = 1024;

}  // namespace

PairsFound find_pairs(const PairSet& set, const std::uint8_t* hay, std::size_t n, const WordTest& w,
                      std::size_t* at, std::uint32_t* pair, std::size_t room, PairScratch& scratch) {
    PairsFound r;
    if (set.empty() || set.longest == 0) {
        r.next = n;
        r.all = true;
        return r;
    }
    // A place is decided once the bytes of the longest text from it on are in (and,
    // with whole words, the byte after them), or the input ends.
    const std::size_t reach = set.longest + (set.words ? 1 : 0);
    const std::size_t limit = w.input_ends ? n : n >= reach ? n - reach + 1 : 0;
    // No more room than one call can use.
    const std::size_t window = std::min({set.window, room, std::max<std::size_t>(limit, 1)});
    if (scratch.places.size() < window) {
        scratch.places.resize(window);
        scratch.pairs.resize(window);
    }
    std::size_t pos = 0, a = 0;  // where the next match may begin; the first place not looked at
    while (a < limit && r.count < room) {
        const std::size_t b = a + std::min({window, room - r.count, limit - a});
        if (set.dense && b - a >= kLanesFrom) {
            // In four lanes: a quarter each, the last what is left.
            Lanes lanes;
            const std::size_t quarter = (b - a + 3) / 4;
            for (int k = 0; k < 4; ++k) {
                lanes.a[k] = std::min(b, a + std::size_t(k) * quarter);
                lanes.b[k] = std::min(b, lanes.a[k] + quarter);
                lanes.q[k] = std::min(n, lanes.b[k] + reach);
                lanes.state[k] = lanes.q[k] == n && w.input_ends ? set.edge : set.root;
            }
            (set.words ? run_back_lanes<true> : run_back_lanes<false>)(set, hay, lanes, w.byte_before,
                                                                         scratch.places.data(), scratch.pairs.data(),
                                                                         quarter);
            for (int k = 0; k < 4; ++k)
                for (std::size_t j = lanes.found[k]; j-- > 0;) {
                    const std::size_t s = a + scratch.places[std::size_t(k) * quarter + j];
                    if (s < pos) continue;
                    const std::uint32_t p = scratch.pairs[std::size_t(k) * quarter + j];
                    at[r.count] = s;
                    pair[r.count] = p;
                    ++r.count;
                    pos = s + set.lengths[p];
                }
            a = b;
            continue;
        }
        const std::size_t q = std::min(n, b + reach);
        const std::uint32_t state = q == n && w.input_ends ? set.edge : set.root;
        const std::size_t found =
            set.dense ? (set.words ? run_back<true, true> : run_back<true, false>)(
                            set, hay, a, b, q, state, w.byte_before, scratch.places.data(), scratch.pairs.data())
                      : (set.words ? run_back<false, true> : run_back<false, false>)(
                            set, hay, a, b, q, state, w.byte_before, scratch.places.data(), scratch.pairs.data());
        // Forwards, each match after the one before.
        for (std::size_t k = found; k-- > 0;) {
            const std::size_t s = a + scratch.places[k];
            if (s < pos) continue;
            const std::uint32_t p = scratch.pairs[k];
            at[r.count] = s;
            pair[r.count] = p;
            ++r.count;
            pos = s + set.lengths[p];
        }
        a = b;
    }
    r.next = std::max(pos, a);
    r.all = a >= limit;
    return r;
}

}  // namespace tvr
