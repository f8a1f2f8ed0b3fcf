import { AccountPanel } from "./AccountPanel";
import { TitleBar } from "./TitleBar";
import productPicture from "../assets/orvane-product-id-cutout.png";
import remotePicture from "../assets/xiaomi-bluetooth-remote-2-pro.png";

// The view of each window label; the views of the subsystems join this map as they arrive.
export function App({ label }: { label: string }) {
  return (
    <div className="app" data-window-label={label}>
      <TitleBar title="Orvane" />
      <main className="app-body">
        <img className="product-picture" src={productPicture} alt="Orvane" />
        <img className="remote-picture" src={remotePicture} alt="Remote control" hidden />
        <AccountPanel />
      </main>
    </div>
  );
}
