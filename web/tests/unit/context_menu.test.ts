import { afterEach, describe, expect, it } from "vitest";
import { suppressPageContextMenu } from "../../src/lib/context_menu";

function rightClick(target: Element): boolean {
  const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2 });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("page context menu", () => {
  let remove = () => {};
  afterEach(() => {
    remove();
    document.body.innerHTML = "";
  });

  it("is kept off the page but left to fields where text is edited", () => {
    document.body.innerHTML = `
      <section><h2>Heading</h2><button>Save</button><input type="checkbox" id="box"></section>
      <input id="plain"><input type="password" id="secret"><textarea id="area"></textarea>
      <div contenteditable="true"><span id="rich">text</span></div>
      <div contenteditable="false"><span id="frozen">text</span></div>`;
    remove = suppressPageContextMenu(document);
    const q = (s: string) => document.querySelector(s)!;
    expect(rightClick(q("h2"))).toBe(true);
    expect(rightClick(q("button"))).toBe(true);
    expect(rightClick(q("#box"))).toBe(true);
    expect(rightClick(q("#frozen"))).toBe(true);
    expect(rightClick(document.body)).toBe(true);
    expect(rightClick(q("#plain"))).toBe(false);
    expect(rightClick(q("#secret"))).toBe(false);
    expect(rightClick(q("#area"))).toBe(false);
    expect(rightClick(q("#rich"))).toBe(false);
  });
});
