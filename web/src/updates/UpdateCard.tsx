import { UpdateCardView } from "./UpdateCardView";
import { useUpdateCard } from "./useUpdateCard";
import "../ui/floating.css";
import "./updateCard.css";

/** The main window's update card: checks, offers, downloads and restarts. */
export function UpdateCard() {
  const { state, actions } = useUpdateCard();
  return state ? <UpdateCardView state={state} actions={actions} /> : null;
}
