#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

// The inputs of a fuzzer's plain program (built without libFuzzer): a seed text with one to eight random
// edits, the characters the grammar cares about coming up often and any byte sometimes. The same seed
// number gives the same inputs, so a fault found is found again.
class CTextMutator {
  public:
    // spliceFrom: where a seed's text starts when it is spliced into another (past a header line that
    // would only be refused).
    CTextMutator(std::vector<std::string> seeds, std::string alphabet, size_t spliceFrom, unsigned long seed)
        : m_seeds(std::move(seeds)),
          m_alphabet(std::move(alphabet)),
          m_spliceFrom(spliceFrom),
          m_rng(static_cast<std::mt19937::result_type>(seed)) {}

    std::string Next() {
        std::string input = m_seeds[Pick(m_seeds.size())];
        const size_t edits = 1 + Pick(8);
        for (size_t e = 0; e < edits; ++e) {
            const size_t at = Pick(input.size() + 1);
            switch (Pick(6)) {
                case 0:  // insert a grammar character
                    input.insert(at, 1, m_alphabet[Pick(m_alphabet.size())]);
                    break;
                case 1:  // insert any byte
                    input.insert(at, 1, static_cast<char>(m_rng() & 0xFF));
                    break;
                case 2:  // delete a run
                    if (!input.empty()) input.erase(at, 1 + Pick(4));
                    break;
                case 3:  // replace a byte
                    if (at < input.size()) input[at] = m_alphabet[Pick(m_alphabet.size())];
                    break;
                case 4:  // duplicate a run, which grows values and lists past their limits
                    if (at < input.size()) {
                        const std::string run = input.substr(at, 1 + Pick(200));
                        for (size_t k = 1 + Pick(30); k > 0; --k) input.insert(at, run);
                    }
                    break;
                default: {  // splice in the text of another seed
                    const std::string& other = m_seeds[Pick(m_seeds.size())];
                    if (other.size() > m_spliceFrom) input.insert(at, other.substr(m_spliceFrom));
                    break;
                }
            }
        }
        return input;
    }

  private:
    size_t Pick(size_t n) { return static_cast<size_t>(m_rng() % (n == 0 ? 1 : n)); }

    std::vector<std::string> m_seeds;
    std::string m_alphabet;
    size_t m_spliceFrom;
    std::mt19937 m_rng;
};
