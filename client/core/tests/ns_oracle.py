#!/usr/bin/python3
"""An independent computation of the CDMA2000 and EVDO non-signalling
statistics and requests, written from the published log layouts and
formulas over struct and math.

  ns_oracle.py stats      settings and log packets on stdin (below); prints
                          both records as "name value" lines
  ns_oracle.py requests   lines "NAME ARG..." on stdin; prints each request's
                          bytes in hex (command type 75, subsystem 11), or
                          "none" for one whose values are out of range

stats input lines: "range cdma|evdo TYPE OFFSET", "rc N", "rate N",
"switch cdma|evdo TYPE 0|1", "clear cdma SKIP", "clear evdo", "log HEX"
(a whole diagnostic log packet).
"""
import math
import re
import struct
import sys


def fmt(v):
    if isinstance(v, float):
        return '%.9g' % v
    return str(v)


class Range:
    def __init__(self, kind=None, p=0.0):
        if kind is None:
            self.dr = self.floor = self.mid = self.p = 0.0
        else:
            self.p = p
            self.dr, self.floor = (85.3, -106.0) if kind == 0 else (102.4, -115.0)
            self.mid = self.floor + self.dr / 2
        self.pm = self.p - self.mid

    def rx(self, x, n):
        return self.mid + x * self.dr / n

    def tx(self, x, n):
        return self.pm - x * self.dr / n


def lin(level):
    return 10 ** (level / 10)


def db(v):
    return 10 * math.log10(v) if v > 0 else 0.0


def agc_block():
    return [0, [0.0] * 21]


def ser():
    return {'frames': 0, 'symbols': 0, 'frame_errors': 0, 'symbol_errors': 0}


class State:
    def __init__(self):
        self.ranges = {'cdma': Range(), 'evdo': Range()}
        self.switch = {'cdma': [False] * 5, 'evdo': [False] * 4}
        self.rc_fch, self.rc_dcch, self.rate = 0, 0, 0
        self.clear_cdma(False)
        self.clear_evdo()

    def clear_cdma(self, skip):
        self.skip = skip
        self.c = {'events': [0] * 7, 'state': 0, 'word0': 0, 'word1': 0,
                  'sum0': agc_block(), 'sum1': agc_block(),
                  'fch': ser(), 'byrate': [ser() for _ in range(5)], 'dcch': ser(), 'sch': ser()}

    def clear_evdo(self):
        self.e = {'events': [0] * 8, 'state': 0, 'c2i': [0, 0, 0, 0], 'word0': 0, 'word1': 0,
                  'sum0': agc_block(), 'sum1': agc_block(), 'per_logs': 0, 'per_packets': 0,
                  'per_sum': 0.0, 'per_word': 0}

    def agc(self, p, tech, chain):
        evdo = tech == 'evdo'
        need = 40 if chain == 1 else (38 if evdo else 37)
        if len(p) < need:
            return
        rec = self.e if evdo else self.c
        rng = self.ranges[tech]
        rec['word%d' % chain] = struct.unpack_from('<I', p, 16)[0]
        if self.switch[tech][chain + 1]:
            s16 = lambda o: struct.unpack_from('<h', p, o)[0]
            u16 = lambda o: struct.unpack_from('<H', p, o)[0]
            div = 64.0 if evdo else 1.0
            blk = rec['sum%d' % chain]
            blk[0] += 1
            add = {0: s16(18 if chain == 0 else 37), 1: lin(rng.rx(s16(18) / div, 1024)), 3: s16(20),
                   4: lin(rng.tx(s16(20) / div, 1024)), 6: s16(22), 8: s16(24),
                   9: lin(rng.tx(s16(24) / div, 1024)), 12: p[28], 13: p[29 if chain == 0 else 39],
                   14: p[30], 15: p[31], 16: u16(32), 17: p[34], 18: p[35], 19: p[36]}
            if not evdo or chain == 0:
                add[11] = u16(26)
            if evdo and chain == 0:
                add[20] = p[37]
            for k, v in add.items():
                blk[1][k] += v
        if evdo:
            rec['events'][4 + chain] = 1
        else:
            rec['events'][5 + chain] = 1

    def cdma_finger(self, p):
        if len(p) <= 17 or not self.switch['cdma'][0]:
            return
        at, state = 20, None
        for _ in range(p[17]):
            if at + 4 > len(p):
                break
            length = struct.unpack_from('<H', p, at + 2)[0]
            if length < 4 or at + length > len(p):
                break
            if p[at] == 1:
                if length > 4:
                    state = p[at + 4]
                break
            at += length
        if state is None:
            return
        self.c['state'] = state
        ev = {3: 0, 4: 1, 8: 2}.get(state)
        if ev is not None:
            self.c['events'][ev] = 1

    def rda(self, p):
        if len(p) < 20:
            return
        self.c['events'][3] = 1
        if not self.switch['cdma'][3]:
            return
        if self.skip:
            self.skip = False
            return
        mask, flags, entries = struct.unpack_from('<HBB', p, 16)
        per = (4 if mask & 7 else 0) + (1 if mask & 0x38 else 0) + (1 if mask & 0x1C0 else 0)
        frames = entries // per if per else 0
        at = 20

        def count(ch, symbols, errors, frame_error):
            ch['frames'] += 1
            ch['symbols'] += symbols
            ch['symbol_errors'] += errors
            ch['frame_errors'] += 1 if frame_error else 0

        for _ in range(frames):
            if flags & 2:
                if at + 32 > len(p):
                    break
                sel = {0: 0, 4: 0, 1: 24, 2: 16, 3: 8}.get(p[at + 6])
                if sel is not None:
                    errors = struct.unpack_from('<H', p, at + sel + 4)[0]
                    decoded = p[at + sel + 6]
                    count(self.c['fch'], self.rc_fch, errors, decoded != self.rate)
                    if decoded < 5:
                        count(self.c['byrate'][decoded], self.rc_fch, errors, decoded != self.rate)
                at += 32
            if flags & 8:
                if at + 20 > len(p):
                    break
                sch = self.c['sch']
                sch['frames'] += 1
                if p[at + 19] == 0:
                    rate = struct.unpack_from('<H', p, at + 16)[0]
                    errors = struct.unpack_from('<H', p, at + 6)[0]
                    sch['symbols'] += [384, 1536, 3072, 6144, 12288][rate] if rate < 5 else errors
                    sch['symbol_errors'] += errors
                    sch['frame_errors'] += 1 if p[at + 8] != 3 else 0
                else:
                    sch['frame_errors'] += 1 if p[at + 7] == 0 else 0
                at += 20
            if flags & 4:
                if at + 18 > len(p):
                    break
                count(self.c['dcch'], self.rc_dcch, struct.unpack_from('<H', p, at + 12)[0],
                      p[at + 14] != self.rate)
                at += 18

    def evdo_finger(self, p):
        if len(p) < 26:
            return
        state = p[16]
        self.e['state'] = state
        if self.switch['evdo'][0]:
            ref = struct.unpack_from('<H', p, 23)[0]
            for i in range(min(p[25], 12)):
                at = 26 + 14 * i
                if at + 14 > len(p):
                    break
                if struct.unpack_from('<H', p, at)[0] == ref and p[at + 8] & 1:
                    c = self.e['c2i']
                    c[1] += struct.unpack_from('<H', p, at + 6)[0]
                    c[2] += struct.unpack_from('<H', p, at + 10)[0]
                    c[3] += struct.unpack_from('<H', p, at + 12)[0]
                    c[0] += 1
            self.e['events'][7] = 1
        ev = {2: 0, 3: 1, 4: 2, 0: 3}.get(state)
        if ev is not None:
            self.e['events'][ev] = 1

    def per(self, p):
        if len(p) < 95:
            return
        self.e['per_word'] = struct.unpack_from('<I', p, 16)[0]
        if self.switch['evdo'][3]:
            self.e['per_logs'] += 1
            self.e['per_packets'] += 16
            self.e['per_sum'] += struct.unpack_from('<h', p, 93)[0]
        self.e['events'][6] = 1

    def log(self, p):
        if len(p) < 8:
            return
        code = struct.unpack_from('<H', p, 6)[0]
        if code == 4476 and len(p) >= 18:
            fid = struct.unpack_from('<H', p, 16)[0]
            if fid in (4, 6):
                self.agc(p, 'cdma', (fid - 4) // 2)
            elif fid in (5, 7):
                self.agc(p, 'evdo', (fid - 5) // 2)
        elif code in (4506, 4508):
            self.cdma_finger(p)
        elif code == 4313:
            self.rda(p)
        elif code == 4234:
            self.evdo_finger(p)
        elif code == 4200:
            self.per(p)


def averages(blk, rng, evdo, chain):
    count, sums = blk
    if count == 0:
        return [0, [0.0] * 21]
    avg = [s / count for s in sums]
    avg[2], avg[5], avg[10] = db(avg[1]), db(avg[4]), db(avg[9])
    if not evdo:
        avg[7] = avg[6] * rng.dr / 1024
    else:
        avg[7] = avg[11] * rng.dr / (128 if chain == 0 else 1024)
    avg[15] = 0.0
    return [count, avg]


def rates(ch):
    fer = ch['frame_errors'] * 100.0 / ch['frames'] if ch['frame_errors'] > 0 and ch['frames'] > 0 else 0.0
    ser_ = ch['symbol_errors'] * 100.0 / ch['symbols'] if ch['symbols'] > 0 else 0.0
    return [ch['frames'], ch['symbols'], ch['frame_errors'], ch['symbol_errors'], fer, ser_]


def print_block(prefix, blk):
    print('%s.count %d' % (prefix, blk[0]))
    for i, v in enumerate(blk[1]):
        print('%s.%d %s' % (prefix, i, fmt(float(v))))


def stats():
    s = State()
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        if w[0] == 'range':
            s.ranges[w[1]] = Range(int(w[2]), float(w[3]))
        elif w[0] == 'rc':
            n = int(w[1])
            s.rc_fch, s.rc_dcch = {1: (384, 0), 2: (384, 0), 3: (768, 768), 5: (768, 768), 4: (384, 384)}[n]
        elif w[0] == 'rate':
            s.rate = 4 - int(w[1])
        elif w[0] == 'switch':
            s.switch[w[1]][int(w[2])] = w[3] == '1'
        elif w[0] == 'clear':
            if w[1] == 'cdma':
                s.clear_cdma(w[2] == '1')
            else:
                s.clear_evdo()
        elif w[0] == 'log':
            s.log(bytes.fromhex(w[1]))
    c, e = s.c, s.e
    print('cdma.events ' + ''.join(str(x) for x in c['events']))
    print('cdma.state %d' % c['state'])
    print('cdma.word0 %d' % c['word0'])
    print('cdma.word1 %d' % c['word1'])
    for chain in (0, 1):
        print_block('cdma.sum%d' % chain, c['sum%d' % chain])
        print_block('cdma.avg%d' % chain, averages(c['sum%d' % chain], s.ranges['cdma'], False, chain))
    for name, ch in [('fch', c['fch'])] + [('byrate%d' % i, c['byrate'][i]) for i in range(5)] + \
            [('dcch', c['dcch']), ('sch', c['sch'])]:
        print('cdma.%s %s' % (name, ' '.join(fmt(v) for v in rates(ch))))
    print('evdo.events ' + ''.join(str(x) for x in e['events']))
    print('evdo.state %d' % e['state'])
    count = e['c2i'][0]
    print('evdo.c2i %d %d %d %d' % tuple(e['c2i']))
    for k in (1, 2, 3):
        v = e['c2i'][k] / count / 512 if count else 0.0
        print('evdo.c2i_db%d %s' % (k, fmt(db(v) if count else 0.0)))
    print('evdo.word0 %d' % e['word0'])
    print('evdo.word1 %d' % e['word1'])
    for chain in (0, 1):
        print_block('evdo.sum%d' % chain, e['sum%d' % chain])
        print_block('evdo.avg%d' % chain, averages(e['sum%d' % chain], s.ranges['evdo'], True, chain))
    print('evdo.per %d %d %s %s %d' % (e['per_logs'], e['per_packets'], fmt(float(e['per_sum'])),
                                       fmt(e['per_sum'] / (e['per_logs'] * 163.84) if e['per_logs'] else 0.0),
                                       e['per_word']))


# name: (technology 7 CDMA2000 / 8 EVDO, command id, header length, fields, ranges {arg: (low, high)})
REQUESTS = {
    'FTM_CDMA2000_PILOT_ACQ': (7, 100, 10, '<IHI', {2: (0, 2)}),
    'FTM_CDMA2000_DEMOD_SYNC': (7, 101, 0, '<', {}),
    'FTM_CDMA2000_DEMOD_FCH': (7, 102, 18, '<IBBBBBBIBBBB', {0: (0, 5), 2: (0, 3)}),
    'FTM_CDMA2000_DEMOD_FSCH': (7, 103, 23, '<IBBIIBIBBBB', {0: (0, 5), 2: (0, 3), 3: (0, 4), 4: (0, 1)}),
    'FTM_CDMA2000_MOD_FCH': (7, 104, 16, '<IBIBHI', {0: (0, 5), 2: (0, 3)}),
    'FTM_CDMA2000_MOD_SCH': (7, 105, 16, '<IIII', {0: (3, 3), 1: (0, 7), 2: (0, 1)}),
    'FTM_CDMA2000_FCH_LOOPBACK': (7, 106, 0, '<', {}),
    'FTM_CDMA2000_SCH_LOOPBACK': (7, 107, 0, '<', {}),
    'FTM_CDMA2000_CMD_RELEASE': (7, 108, 0, '<', {}),
    'FTM_CDMA2000_SET_MODE': (7, 109, 0, '<B', {0: (0, 1)}),
    'FTM_CDMA2000_DEMOD_DCCH': (7, 110, 19, '<IBBBHHBBBBBB', {}),
    'FTM_CDMA2000_MOD_DCCH': (7, 111, 23, '<IBBIBHIHI', {}),
    'FTM_CDMA2000_DCCH_LOOPBACK': (7, 112, 0, '<', {}),
    'FTM_EVDO_PILOT_ACQ': (8, 113, 24, '<IHII', {}),
    'FTM_EVDO_SYS_TIME_ACQ': (8, 114, 10, '<', {}),
    'FTM_EVDO_DEMOD_CC_MAC_FTC': (8, 115, 16, '<6B', {}),
    'FTM_EVDO_MOD_ACC': (8, 116, 36, '<5I6B', {}),
    'FTM_EVDO_MOD_TRA': (8, 117, 47, '<16B5IB', {}),
    'FTM_EVDO_CMD_RELEASE': (8, 118, 10, '<', {}),
}


def requests():
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        mode, cid, length, fields, ranges = REQUESTS[w[0]]
        args = [int(x) for x in w[1:]]
        if any(not (lo <= args[i] <= hi) for i, (lo, hi) in ranges.items()):
            print('none')
            continue
        sizes = {'B': 0xFF, 'H': 0xFFFF, 'I': 0xFFFFFFFF}
        expanded = []
        for count, code in re.findall(r'(\d*)([BHI])', fields):
            expanded += [code] * int(count or 1)
        values = [a & sizes[c] for a, c in zip(args, expanded)]
        body = struct.pack('<' + ''.join(expanded), *values)
        print((struct.pack('<BBHHHH', 75, 11, mode, cid, length, 0) + body).hex())


if __name__ == '__main__':
    {'stats': stats, 'requests': requests}[sys.argv[1]]()
