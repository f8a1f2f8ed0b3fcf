import { describe, expect, it } from "vitest";
import { readDisplayIdentity } from "../../src/lib/identify";

describe("display identity from the query", () => {
  it.each([
    ["?number=2&title=DELL%20U2720Q&size=3840%C3%972160", { number: "2", title: "DELL U2720Q", size: "3840×2160" }],
    ["", { number: "?", title: "Display", size: "" }],
    ["?number=&title=", { number: "?", title: "Display", size: "" }],
  ])("%s", (search, expected) => {
    expect(readDisplayIdentity(search)).toEqual(expected);
  });
});
