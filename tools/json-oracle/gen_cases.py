#!/usr/bin/env python3
"""Writes oracle input lines: seed documents per record and random mutations of them."""
import json, random, sys

SEEDS = {
    "session": [
        '{"startedAt":"a","endedAt":"b","durationMs":1,"wordCount":2,"sourceWindow":"w"}',
        '{"startedAt":"a","endedAt":"b","durationMs":1,"wordCount":2,"sourceWindow":"w","recognizedText":"t"}',
        '["a","b",1,2,"w","t"]',
        '{"startedAt":"a","durationMs":1.5}',
    ],
    "widths": [
        '{"u8":255,"u16":65535,"u32":7,"u64":18446744073709551615,"i32":-5,"i64":-9,"f64":0.5,"flag":true,"text":"x\\ny","list":["a","b"]}',
        '{"u8":-1}', '{"f64":1e300}', '{"i32":2.0,"u8":256}',
    ],
    "click": ['{"button":"left"}', '{"button":{"middle":null}}', '{"axis":"right","button":"Right"}'],
    "audio": ['{"type":"automatic"}', '{"deviceId":"d","type":"system"}', '["system","d",null]', '{"type":"system"}'],
    "pet": [
        '{"enabled":true,"position":"bottom_right"}',
        '{"enabled":true,"position":"p","display_mode":"manual_position","manualPosition":{"x":-5,"y":7},"anchorEdge":"left","anchorOffset":0.25}',
        '{"enabled":false,"position":"p","circleMenuItems":[{"id":"a","label":"b","icon":"c"},["d","e","f"]]}',
        '[true,"top_left","follow_cursor"]',
    ],
    "patch": ['{}', '{"enabled":false,"learningEnabled":null}', '[null,true]', '{"polishEnabled":"false"}'],
}
TOKENS = ['"', '{', '}', '[', ']', ',', ':', 'null', 'true', '1', '-1', '2.5', '1e16', '256', '"x"', ' ', '\n',
          '"type"', '"system"', '"u8"', '{}', '[]', '"left"', '9223372036854775808', '-0', '0.00001']

def mutate(s, rng):
    s = list(s)
    for _ in range(rng.randint(1, 3)):
        op = rng.random()
        pos = rng.randint(0, len(s))
        if op < 0.35 and s:
            del s[min(pos, len(s) - 1)]
        elif op < 0.8:
            s[pos:pos] = list(rng.choice(TOKENS))
        elif s:
            s[min(pos, len(s) - 1)] = rng.choice(TOKENS)
    return ''.join(s)

def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    out = sys.stdout
    for record, seeds in SEEDS.items():
        for s in seeds:
            for mode in ("text", "value"):
                out.write(f"{record}\t{mode}\t{json.dumps(s)}\n")
    for _ in range(count):
        record = rng.choice(list(SEEDS))
        s = mutate(rng.choice(SEEDS[record]), rng)
        for mode in ("text", "value"):
            out.write(f"{record}\t{mode}\t{json.dumps(s)}\n")

main()
