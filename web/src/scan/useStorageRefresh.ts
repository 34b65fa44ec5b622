import { useCallback } from "react";
import { backendApi } from "../api";
import { useTreePoll } from "./useTreePoll";

/** Measures the storage figures again, then polls for them. A failure rejects and polls nothing. */
export function useStorageRefresh(): () => Promise<void> {
  const restart = useTreePoll();
  return useCallback(async () => {
    await backendApi.storageRefresh();
    restart();
  }, [restart]);
}
