// Queue-file cipher: DES in cipher-block-chaining mode under the agent's
// 8-byte queue key. Queue records, their side files and the job parameter
// file are stored enciphered with it. Each buffer is enciphered on its own,
// starting from an all-zero initial vector, so equal records give equal bytes
// and every process keyed with the same 8 bytes reads what another wrote.
#ifndef AGENT_QUEUE_QUEUE_CIPHER_H
#define AGENT_QUEUE_QUEUE_CIPHER_H

#include <cstddef>
#include <cstdint>

// Values of CipherContext::crunchMode and CipherContext::chainMode.
enum : std::uint8_t {
  QTAD_CRUNCH_OFF = 1,  // the only key-crunch mode: the key is used as given
  QTAD_MODE_CBC = 2,    // cipher-block chaining; any other value is ECB
};

// One per process, held by the agent context. A DES round key is two 32-bit
// words holding the round's 48 key bits as eight 6-bit groups: the first word
// groups 1, 3, 5, 7 and the second groups 2, 4, 6, 8, one group in the low six
// bits of each byte, most significant byte first.
struct CipherContext {
  std::int32_t encStale;  // set: rebuild the encryption schedule before the next block
  std::int32_t decStale;  // set: rebuild the decryption schedule before the next block
  std::int32_t ivSet;     // initial vector given by the caller (never in the agent)
  unsigned char key[8];
  unsigned char chain[8];  // chaining register
  unsigned char iv[8];     // initial vector, all zero
  std::uint8_t crunchMode;
  std::uint8_t chainMode;
  std::uint32_t encSchedule[32];  // round 1 first
  std::uint32_t decSchedule[32];  // round 16 first
  std::uint32_t savedEncSchedule[32];
  std::uint32_t savedDecSchedule[32];
  // The saved encryption schedule as CBC enciphering reads it: each round
  // key's eight groups in the bit fields its rounds take them from.
  std::uint64_t encLanes[16];
};

// The built-in default queue key, the 8 bytes "ZulQk#96".
extern const unsigned char qtad_DefaultQueueKey[8];

// Allocates a zeroed context, sets key-crunch mode off and CBC mode, and keys
// it with the 8 bytes at key (the built-in default key when key is null).
// Returns 0 and the context in *out; -1 when memory is short (or out is
// null), with *out left null.
int qtadcre_CreateCipher(CipherContext** out, const unsigned char* key);

// Enciphers buf in place. len is first rounded up to a multiple of 8 and that
// many bytes are enciphered, so the buffer must hold the rounded length.
void qtadenc_Encrypt(CipherContext* c, unsigned char* buf, std::size_t len);

// Deciphers len bytes of buf in place. Returns 0, or -1 without touching the
// buffer when len is not a multiple of 8.
int qtaddec_Decrypt(CipherContext* c, unsigned char* buf, std::size_t len);

// Whether CBC enciphering may take a round's S-box inputs with the
// processor's bit-field extract instruction (BMI1 BEXTR) when it has one:
// nonzero, the default, lets it; zero keeps to shifts and masks. Both ways
// give the same bytes; tests run both. Affects every context of the process.
void qtadext_SetFieldExtract(int allow);

// Overwrites every byte of the context with zeros and frees it. Null is
// accepted and ignored.
void qtadfre_FreeCipher(CipherContext* c);

#endif
